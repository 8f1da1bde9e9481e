// The lists' text, built into the program so that a check needs no data
// files at run time. LIST_DATA_DIR is set by CMakeLists.txt, which also
// rebuilds this file when a list changes. Each list ends with a line end.
#ifndef LIST_DATA_DIR
#error "LIST_DATA_DIR must name component/lists/data"
#endif

#define VERIFIER_EMBED(symbol, file)                          \
  __asm__(".section .rodata\n"                               \
          ".global " #symbol "\n"                            \
          ".type " #symbol ", @object\n"                     \
          #symbol ":\n"                                      \
          ".incbin \"" LIST_DATA_DIR "/" file "\"\n"         \
          ".global " #symbol "_end\n"                        \
          ".type " #symbol "_end, @object\n"                 \
          #symbol "_end:\n"                                  \
          ".byte 0\n"                                        \
          ".previous\n")

VERIFIER_EMBED(verifier_list_disposable, "disposable.txt");
VERIFIER_EMBED(verifier_list_free, "free.txt");
VERIFIER_EMBED(verifier_list_role, "role.txt");

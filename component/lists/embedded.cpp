// The lists' text and their hash indexes, built into the program so that a
// check needs no data files and builds nothing at run time. LIST_DATA_DIR
// names component/lists/data, LIST_INDEX_DIR where list_index wrote the
// indexes; CMakeLists.txt sets both and rebuilds this file when one changes.
#if !defined(LIST_DATA_DIR) || !defined(LIST_INDEX_DIR)
#error "LIST_DATA_DIR and LIST_INDEX_DIR must be set"
#endif

#define VERIFIER_EMBED(symbol, path)                          \
  __asm__(".section .rodata\n"                               \
          ".balign 8\n"                                      \
          ".global " #symbol "\n"                            \
          ".type " #symbol ", @object\n"                     \
          #symbol ":\n"                                      \
          ".incbin \"" path "\"\n"                           \
          ".global " #symbol "_end\n"                        \
          ".type " #symbol "_end, @object\n"                 \
          #symbol "_end:\n"                                  \
          ".byte 0\n"                                        \
          ".previous\n")

VERIFIER_EMBED(verifier_list_disposable, LIST_DATA_DIR "/disposable.txt");
VERIFIER_EMBED(verifier_list_free, LIST_DATA_DIR "/free.txt");
VERIFIER_EMBED(verifier_list_role, LIST_DATA_DIR "/role.txt");
VERIFIER_EMBED(verifier_index_disposable, LIST_INDEX_DIR "/disposable.idx");
VERIFIER_EMBED(verifier_index_free, LIST_INDEX_DIR "/free.idx");
VERIFIER_EMBED(verifier_index_role, LIST_INDEX_DIR "/role.idx");

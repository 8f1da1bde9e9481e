// The lists' text and their hash indexes, built into the program so that a
// check needs no data files and builds nothing at run time. LIST_DATA_DIR
// names component/lists/data, LIST_INDEX_DIR where list_index wrote the
// indexes; CMakeLists.txt sets both and rebuilds this file when one changes.
#if !defined(LIST_DATA_DIR) || !defined(LIST_INDEX_DIR)
#error "LIST_DATA_DIR and LIST_INDEX_DIR must be set"
#endif

// The assembler's names: C symbols carry the target's label prefix ("_" on
// 32-bit Windows); ELF wants read-only data and a symbol type, COFF has
// neither .rodata, .type nor .previous (this file holds nothing but these
// blocks, so going back to .text there is enough).
#define VERIFIER_TEXT2(x) #x
#define VERIFIER_TEXT(x) VERIFIER_TEXT2(x)
#define VERIFIER_SYMBOL(symbol) VERIFIER_TEXT(__USER_LABEL_PREFIX__) #symbol
#ifdef __ELF__
#define VERIFIER_RODATA ".section .rodata\n"
#define VERIFIER_OBJECT(symbol) ".type " VERIFIER_SYMBOL(symbol) ", @object\n"
#define VERIFIER_BACK ".previous\n"
#else
#define VERIFIER_RODATA ".section .rdata,\"dr\"\n"
#define VERIFIER_OBJECT(symbol) ""
#define VERIFIER_BACK ".text\n"
#endif

#define VERIFIER_EMBED(symbol, path)                          \
  __asm__(VERIFIER_RODATA                                    \
          ".balign 8\n"                                      \
          ".global " VERIFIER_SYMBOL(symbol) "\n"            \
          VERIFIER_OBJECT(symbol)                            \
          VERIFIER_SYMBOL(symbol) ":\n"                      \
          ".incbin \"" path "\"\n"                           \
          ".global " VERIFIER_SYMBOL(symbol##_end) "\n"      \
          VERIFIER_OBJECT(symbol##_end)                      \
          VERIFIER_SYMBOL(symbol##_end) ":\n"                \
          ".byte 0\n"                                        \
          VERIFIER_BACK)

// Each list of lists.def: its text and its index.
#define VERIFIER_LIST(id, file, ...)                                  \
  VERIFIER_EMBED(verifier_list_##file, LIST_DATA_DIR "/" #file ".txt"); \
  VERIFIER_EMBED(verifier_index_##file, LIST_INDEX_DIR "/" #file ".idx");
#include "component/lists/lists.def"
#undef VERIFIER_LIST

// The characters that can stand in for ASCII (lookalike.h): text only, looked
// up by binary search over its sorted lines.
VERIFIER_EMBED(verifier_confusables, LIST_DATA_DIR "/confusables.txt");

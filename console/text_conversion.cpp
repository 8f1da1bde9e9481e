#include "console/text_conversion.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "console/standard_streams.h"

int TextToBstr(const char* text, size_t length, UINT code_page, BSTR* string) {
  if (length >= INT_MAX / 2) return 0;
  // A byte never yields more than one UTF-16 unit, so n + 1 units hold all.
  OLECHAR* scratch = static_cast<OLECHAR*>(malloc(2 * length + 2));
  if (scratch == NULL) return 0;
  // Every byte counts, a NUL among them: the component judges the whole text.
  int units = 0;
  if (length > 0) {
    units = MultiByteToWideChar(code_page, 0, text, static_cast<int>(length), scratch, static_cast<int>(length));
    if (units == 0) {
      free(scratch);
      return 0;
    }
  }
  BSTR made = SysAllocStringLen(scratch, static_cast<UINT>(units));
  free(scratch);
  // Handing on NULL would submit "" in place of the address.
  if (made == NULL) return 0;
  *string = made;
  return 1;
}

int BstrToText(BSTR string, char** text) {
  const UINT units = SysStringLen(string);
  UINT length = 0;
  while (length < units && string[length] != 0) ++length;

  // Under a multibyte code page a unit may need several bytes: ask the
  // conversion how many, so the text is widened and never cut.
  const UINT code_page = OutputCodePage();
  int bytes = 0;
  if (length > 0) {
    if (length > INT_MAX) {
      SysFreeString(string);
      return 0;
    }
    bytes = WideCharToMultiByte(code_page, 0, string, static_cast<int>(length), NULL, 0, NULL, NULL);
    if (bytes <= 0 || bytes == INT_MAX) {
      SysFreeString(string);
      return 0;
    }
  }
  char* converted = static_cast<char*>(malloc(static_cast<size_t>(bytes) + 1));
  if (converted == NULL) {
    SysFreeString(string);
    return 0;
  }
  if (bytes > 0)
    WideCharToMultiByte(code_page, 0, string, static_cast<int>(length), converted, bytes, NULL, NULL);
  converted[bytes] = '\0';
  SysFreeString(string);
  *text = converted;
  return 1;
}

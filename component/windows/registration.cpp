#include "component/windows/registration.h"

#include <windows.h>
#include <oleauto.h>

#include <cwchar>

#include "component/windows/win_text.h"
#include "platform/com_toolkit.h"
#include "verifier/email_verifier.h"

namespace verifier::windows {
namespace {

constexpr wchar_t kDescription[] = L"E-mail verifier";

std::wstring GuidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

std::wstring ClassKey() { return L"CLSID\\" + GuidText(CLSID_EmailVerifier); }

// Sets the default value (or `name`) of HKCR\key, creating the key.
std::wstring SetValue(const std::wstring& key, const std::wstring& value, const wchar_t* name = nullptr) {
  HKEY handle = nullptr;
  LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE, nullptr, &handle, nullptr);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
  }
  if (status == ERROR_SUCCESS) return L"";
  return L"cannot write HKEY_CLASSES_ROOT\\" + key + L": " + SystemMessage(static_cast<DWORD>(status));
}

// Removes HKCR\key and everything under it; a key that is not there is fine.
std::wstring DeleteTree(const std::wstring& key) {
  const LONG status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return L"";
  return L"cannot remove HKEY_CLASSES_ROOT\\" + key + L": " + SystemMessage(static_cast<DWORD>(status));
}

// Registers the type library embedded in the program: "" or why not.
std::wstring RegisterTypeLibrary(const std::wstring& program_path) {
  com::ComPtr<ITypeLib> library;
  const HRESULT loaded = LoadTypeLibEx(program_path.c_str(), REGKIND_NONE, library.put());
  if (FAILED(loaded))
    return L"cannot load the type library embedded in " + program_path + L": " + SystemMessage(loaded);
  // The API takes a writable string but only reads it.
  std::wstring path = program_path;
  const HRESULT registered = RegisterTypeLib(library.get(), &path[0], nullptr);
  if (FAILED(registered)) return L"cannot register the type library: " + SystemMessage(registered);
  return L"";
}

// Removes HKCR\key when no key is left under it.
std::wstring DeleteIfEmpty(const std::wstring& key) {
  HKEY handle = nullptr;
  DWORD subkeys = 0;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &handle) == ERROR_SUCCESS) {
    // A key that cannot be counted is left as it is: it may hold others' keys.
    if (RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      subkeys = 1;
    RegCloseKey(handle);
  }
  return subkeys == 0 ? DeleteTree(key) : L"";
}

}  // namespace

std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return L"";
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring Register(const std::wstring& program_path) {
  // The type library first: it is what the marshaller needs, and when it
  // cannot be registered nothing else is written.
  if (std::wstring error = RegisterTypeLibrary(program_path); !error.empty()) return error;

  const std::wstring clsid = GuidText(CLSID_EmailVerifier);
  const std::wstring libid = GuidText(LIBID_EmailVerifierLib);
  // Quoted: the path may hold spaces ("C:\Program Files\...").
  const std::wstring server = L"\"" + program_path + L"\"";
  for (const std::wstring& error : {
           SetValue(ClassKey(), kDescription),
           SetValue(ClassKey() + L"\\LocalServer32", server),
           SetValue(ClassKey() + L"\\ProgID", kProgIdVersioned),
           SetValue(ClassKey() + L"\\VersionIndependentProgID", kProgId),
           SetValue(ClassKey() + L"\\TypeLib", libid),
           SetValue(ClassKey() + L"\\Version", L"1.0"),
           SetValue(kProgIdVersioned, kDescription),
           SetValue(std::wstring(kProgIdVersioned) + L"\\CLSID", clsid),
           SetValue(kProgId, kDescription),
           SetValue(std::wstring(kProgId) + L"\\CLSID", clsid),
           SetValue(std::wstring(kProgId) + L"\\CurVer", kProgIdVersioned),
       }) {
    if (!error.empty()) return error;
  }
  return L"";
}

std::wstring Unregister() {
  // Every key by its identifier: UnRegisterTypeLib would first load the
  // library from the path it was registered from, and fails, leaving the
  // keys, once the program has moved or gone. What RegisterTypeLib wrote is
  // this version of the library and the interfaces it describes.
  const std::wstring library = L"TypeLib\\" + GuidText(LIBID_EmailVerifierLib);
  for (const std::wstring& key : {ClassKey(), std::wstring(kProgIdVersioned), std::wstring(kProgId),
                                  L"Interface\\" + GuidText(IID_IEmailVerifier),
                                  L"Interface\\" + GuidText(IID_IEmailVerifier2), library + L"\\1.0"}) {
    if (std::wstring error = DeleteTree(key); !error.empty()) return error;
  }
  // Another version of the library may still be registered under it.
  return DeleteIfEmpty(library);
}

}  // namespace verifier::windows

#include "component/windows/registration.h"

#include <windows.h>
#include <oleauto.h>

#include <cwchar>

#include "component/windows/win_text.h"
#include "platform/com_toolkit.h"
#include "verifier/email_verifier.h"

namespace verifier::windows {
namespace {

// What registers one class: its identifier, name, ProgIDs and how COM
// starts its server (after the program's quoted path).
struct ClassEntry {
  const CLSID& clsid;
  const wchar_t* description;
  const wchar_t* prog_id;
  const wchar_t* prog_id_versioned;
  const wchar_t* switches;
};
const ClassEntry kClasses[] = {
    {CLSID_EmailVerifier, L"E-mail verifier", kProgId, kProgIdVersioned, L""},
    {CLSID_EmailVerifierBatch, L"E-mail verifier for lists", kBatchProgId, kBatchProgIdVersioned, kBatchSwitch},
};

std::wstring GuidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

std::wstring ClassKey(const ClassEntry& entry) { return L"CLSID\\" + GuidText(entry.clsid); }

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

  const std::wstring libid = GuidText(LIBID_EmailVerifierLib);
  for (const ClassEntry& entry : kClasses) {
    const std::wstring clsid = GuidText(entry.clsid);
    const std::wstring key = ClassKey(entry);
    // Quoted: the path may hold spaces ("C:\Program Files\...").
    std::wstring server = L"\"" + program_path + L"\"";
    if (*entry.switches) server += std::wstring(L" ") + entry.switches;
    for (const std::wstring& error : {
             SetValue(key, entry.description),
             SetValue(key + L"\\LocalServer32", server),
             SetValue(key + L"\\ProgID", entry.prog_id_versioned),
             SetValue(key + L"\\VersionIndependentProgID", entry.prog_id),
             SetValue(key + L"\\TypeLib", libid),
             SetValue(key + L"\\Version", L"1.0"),
             SetValue(entry.prog_id_versioned, entry.description),
             SetValue(std::wstring(entry.prog_id_versioned) + L"\\CLSID", clsid),
             SetValue(entry.prog_id, entry.description),
             SetValue(std::wstring(entry.prog_id) + L"\\CLSID", clsid),
             SetValue(std::wstring(entry.prog_id) + L"\\CurVer", entry.prog_id_versioned),
         }) {
      if (!error.empty()) return error;
    }
  }
  return L"";
}

std::wstring Unregister() {
  // Every key by its identifier: UnRegisterTypeLib would first load the
  // library from the path it was registered from, and fails, leaving the
  // keys, once the program has moved or gone. What RegisterTypeLib wrote is
  // this version of the library and the interfaces it describes.
  const std::wstring library = L"TypeLib\\" + GuidText(LIBID_EmailVerifierLib);
  for (const ClassEntry& entry : kClasses) {
    for (const std::wstring& key :
         {ClassKey(entry), std::wstring(entry.prog_id_versioned), std::wstring(entry.prog_id)}) {
      if (std::wstring error = DeleteTree(key); !error.empty()) return error;
    }
  }
  for (const std::wstring& key :
       {L"Interface\\" + GuidText(IID_IEmailVerifier), L"Interface\\" + GuidText(IID_IEmailVerifier2),
        L"Interface\\" + GuidText(IID_IEmailVerifierBatch), library + L"\\1.0"}) {
    if (std::wstring error = DeleteTree(key); !error.empty()) return error;
  }
  // Another version of the library may still be registered under it.
  return DeleteIfEmpty(library);
}

}  // namespace verifier::windows

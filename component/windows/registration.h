// Registering the component as a COM local server on Windows: the class,
// its ProgIDs and the type library embedded in the program itself, so the
// standard (type-library) marshaller carries every call.
#pragma once

#include <string>

namespace verifier::windows {

// The ProgIDs scripts create the object by: the version-independent one
// points at the current versioned one.
constexpr wchar_t kProgId[] = L"Verify.EmailVerifier";
constexpr wchar_t kProgIdVersioned[] = L"Verify.EmailVerifier.1";

// Both return "" on success, otherwise one line saying what failed and why.
// Register writes HKCR\CLSID\{...} (LocalServer32 = this program), the
// ProgIDs and the type library; Unregister removes all of them by their
// identifiers, wherever the program now is, and succeeds when there was
// nothing to remove.
std::wstring Register(const std::wstring& program_path);
std::wstring Unregister();

// The path of the running program.
std::wstring ProgramPath();

}  // namespace verifier::windows

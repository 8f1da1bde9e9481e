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
// The list object's, served by the same program started with kBatchSwitch.
constexpr wchar_t kBatchProgId[] = L"Verify.EmailVerifierBatch";
constexpr wchar_t kBatchProgIdVersioned[] = L"Verify.EmailVerifierBatch.1";
constexpr wchar_t kBatchSwitch[] = L"/Batch";

// Both return "" on success, otherwise one line saying what failed and why.
// Register writes HKCR\CLSID\{...} of both classes (LocalServer32 = this
// program, with kBatchSwitch for the list object, so COM starts a process
// for the class it wants), their ProgIDs and the type library; Unregister removes all of them by their
// identifiers, wherever the program now is, and succeeds when there was
// nothing to remove.
std::wstring Register(const std::wstring& program_path);
std::wstring Unregister();

// The path of the running program.
std::wstring ProgramPath();

}  // namespace verifier::windows

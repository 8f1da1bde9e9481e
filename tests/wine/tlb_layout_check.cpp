// Proves that the type library's function tables for IEmailVerifier and
// IEmailVerifier2 are the ones the client is compiled against, and that its
// VerifyReason enum is verifier/verify_reason.h's. Across processes the calls
// go through the type-library marshaller, which builds the proxy from
// FUNCDESC.oVft and the parameter types; a slot that differs from
// verifier/email_verifier.h sends a call to the wrong method in the server
// (or crashes it) without any compile error, and a reason whose value or
// name differs misleads every script that compares it.
//
// Usage: tlb_layout_check PATH.tlb   (prints one line per operation; exit 1 on
// any mismatch)
#include <cstdio>
#include <cstring>
#include <string>

#include "verifier/email_verifier.h"

namespace {

// Which slot the header sends each call to, found by calling through a
// function table whose every entry records its own index. The callee pops
// its arguments (stdcall), so a stub must take what the call passes: one
// table of stubs taking one pointer-sized argument after `this` (every
// property accessor), one of stubs taking none (Cancel).
int g_called_slot = -1;

template <int N>
HRESULT STDMETHODCALLTYPE RecordSlot(void*, void*) {
  g_called_slot = N;
  return S_OK;
}
template <int N>
HRESULT STDMETHODCALLTYPE RecordSlotNoArgument(void*) {
  g_called_slot = N;
  return S_OK;
}

template <int... N>
struct SlotTable {
  static void* const one_argument[sizeof...(N)];
  static void* const no_argument[sizeof...(N)];
};
template <int... N>
void* const SlotTable<N...>::one_argument[sizeof...(N)] = {reinterpret_cast<void*>(&RecordSlot<N>)...};
template <int... N>
void* const SlotTable<N...>::no_argument[sizeof...(N)] = {reinterpret_cast<void*>(&RecordSlotNoArgument<N>)...};

using Slots = SlotTable<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                        25, 26, 27, 28, 29, 30>;

struct FakeObject {
  void* const* vtable;
};

template <typename F>
int SlotOf(void* const* table, F call) {
  static FakeObject fake;
  fake.vtable = table;
  g_called_slot = -1;
  call(reinterpret_cast<IEmailVerifier2*>(&fake));
  return g_called_slot;
}
// The header's slot of a call taking one argument, or none.
template <typename F>
int Slot(F call) {
  return SlotOf(Slots::one_argument, call);
}
template <typename F>
int SlotWithoutArgument(F call) {
  return SlotOf(Slots::no_argument, call);
}

enum class Kind { kPut, kGet, kMethod };

struct Operation {
  const char* name;      // as the client's failure lines spell it
  const char* member;    // as the type library names it
  Kind kind;
  DISPID dispid;
  VARTYPE value_type;    // of the one parameter, pointers followed; VT_EMPTY: none
  const IID* owner;  // the interface whose own table entry it is
  int (*header_slot)();
};

const Operation kOperations[] = {
    {"put_Email", "Email", Kind::kPut, 1, VT_BSTR, &IID_IEmailVerifier,
     [] { return Slot([](IEmailVerifier2* q) { q->put_Email(nullptr); }); }},
    {"get_Email", "Email", Kind::kGet, 1, VT_BSTR, &IID_IEmailVerifier,
     [] { return Slot([](IEmailVerifier2* q) { q->get_Email(nullptr); }); }},
    {"get_Status", "Status", Kind::kGet, 2, VT_I4, &IID_IEmailVerifier,
     [] { return Slot([](IEmailVerifier2* q) { q->get_Status(nullptr); }); }},
    {"get_Timeout", "Timeout", Kind::kGet, 3, VT_I4, &IID_IEmailVerifier,
     [] { return Slot([](IEmailVerifier2* q) { q->get_Timeout(nullptr); }); }},
    {"put_Timeout", "Timeout", Kind::kPut, 3, VT_I4, &IID_IEmailVerifier,
     [] { return Slot([](IEmailVerifier2* q) { q->put_Timeout(0); }); }},
    {"get_ResultString", "ResultString", Kind::kGet, 4, VT_BSTR, &IID_IEmailVerifier,
     [] { return Slot([](IEmailVerifier2* q) { q->get_ResultString(nullptr); }); }},
    {"get_Log", "Log", Kind::kGet, 5, VT_BSTR, &IID_IEmailVerifier,
     [] { return Slot([](IEmailVerifier2* q) { q->get_Log(nullptr); }); }},
    {"get_Comment", "Comment", Kind::kGet, 6, VT_BSTR, &IID_IEmailVerifier,
     [] { return Slot([](IEmailVerifier2* q) { q->get_Comment(nullptr); }); }},
    {"get_ResultCode", "ResultCode", Kind::kGet, 7, VT_I4, &IID_IEmailVerifier,
     [] { return Slot([](IEmailVerifier2* q) { q->get_ResultCode(nullptr); }); }},
    {"get_CleanEmail", "CleanEmail", Kind::kGet, 8, VT_BSTR, &IID_IEmailVerifier,
     [] { return Slot([](IEmailVerifier2* q) { q->get_CleanEmail(nullptr); }); }},
    // VerifyReason is the library's enum (checked below).
    {"get_Reason", "Reason", Kind::kGet, 9, VT_USERDEFINED, &IID_IEmailVerifier2,
     [] { return Slot([](IEmailVerifier2* q) { q->get_Reason(nullptr); }); }},
    {"get_SmtpCode", "SmtpCode", Kind::kGet, 10, VT_I4, &IID_IEmailVerifier2,
     [] { return Slot([](IEmailVerifier2* q) { q->get_SmtpCode(nullptr); }); }},
    {"get_EnhancedCode", "EnhancedCode", Kind::kGet, 11, VT_BSTR, &IID_IEmailVerifier2,
     [] { return Slot([](IEmailVerifier2* q) { q->get_EnhancedCode(nullptr); }); }},
    {"get_SmtpReply", "SmtpReply", Kind::kGet, 12, VT_BSTR, &IID_IEmailVerifier2,
     [] { return Slot([](IEmailVerifier2* q) { q->get_SmtpReply(nullptr); }); }},
    {"get_MailHost", "MailHost", Kind::kGet, 13, VT_BSTR, &IID_IEmailVerifier2,
     [] { return Slot([](IEmailVerifier2* q) { q->get_MailHost(nullptr); }); }},
    {"get_IsDisposable", "IsDisposable", Kind::kGet, 14, VT_BOOL, &IID_IEmailVerifier2,
     [] { return Slot([](IEmailVerifier2* q) { q->get_IsDisposable(nullptr); }); }},
    {"get_IsFreeProvider", "IsFreeProvider", Kind::kGet, 15, VT_BOOL, &IID_IEmailVerifier2,
     [] { return Slot([](IEmailVerifier2* q) { q->get_IsFreeProvider(nullptr); }); }},
    {"get_IsRoleAccount", "IsRoleAccount", Kind::kGet, 16, VT_BOOL, &IID_IEmailVerifier2,
     [] { return Slot([](IEmailVerifier2* q) { q->get_IsRoleAccount(nullptr); }); }},
    {"get_Suggestion", "Suggestion", Kind::kGet, 17, VT_BSTR, &IID_IEmailVerifier2,
     [] { return Slot([](IEmailVerifier2* q) { q->get_Suggestion(nullptr); }); }},
    {"get_RetryAfter", "RetryAfter", Kind::kGet, 18, VT_I4, &IID_IEmailVerifier2,
     [] { return Slot([](IEmailVerifier2* q) { q->get_RetryAfter(nullptr); }); }},
    {"get_Elapsed", "Elapsed", Kind::kGet, 19, VT_I4, &IID_IEmailVerifier2,
     [] { return Slot([](IEmailVerifier2* q) { q->get_Elapsed(nullptr); }); }},
    {"Cancel", "Cancel", Kind::kMethod, 20, VT_EMPTY, &IID_IEmailVerifier2,
     [] { return SlotWithoutArgument([](IEmailVerifier2* q) { q->Cancel(); }); }},
    {"get_MaxAge", "MaxAge", Kind::kGet, 21, VT_I4, &IID_IEmailVerifier2,
     [] { return Slot([](IEmailVerifier2* q) { q->get_MaxAge(nullptr); }); }},
    {"put_MaxAge", "MaxAge", Kind::kPut, 21, VT_I4, &IID_IEmailVerifier2,
     [] { return Slot([](IEmailVerifier2* q) { q->put_MaxAge(0); }); }},
};

std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

INVOKEKIND InvokeKind(Kind kind) {
  switch (kind) {
    case Kind::kPut:
      return INVOKE_PROPERTYPUT;
    case Kind::kGet:
      return INVOKE_PROPERTYGET;
    case Kind::kMethod:
      break;
  }
  return INVOKE_FUNC;
}

// What the type library says of one operation.
struct Entry {
  int slot = -1;  // -1: the library has no such entry
  DISPID dispid = DISPID_UNKNOWN;
  VARTYPE type = VT_EMPTY;
  HREFTYPE type_ref = 0;  // when type is VT_USERDEFINED
};

Entry TypeLibEntry(ITypeInfo* info, const TYPEATTR& attr, const Operation& op) {
  Entry entry;
  for (UINT i = 0; i < attr.cFuncs && entry.slot < 0; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(info->GetFuncDesc(i, &desc))) continue;
    BSTR name = nullptr;
    UINT count = 0;
    info->GetNames(desc->memid, &name, 1, &count);
    if (count == 1 && Narrow(name) == op.member && desc->invkind == InvokeKind(op.kind)) {
      entry.slot = desc->oVft / static_cast<int>(sizeof(void*));
      entry.dispid = desc->memid;
      if (desc->cParams == 1) {
        const TYPEDESC* t = &desc->lprgelemdescParam[0].tdesc;
        while (t->vt == VT_PTR) t = t->lptdesc;
        entry.type = t->vt;
        if (t->vt == VT_USERDEFINED) entry.type_ref = t->hreftype;
      } else if (desc->cParams > 1) {
        entry.type = VT_ILLEGAL;  // more than the header passes
      }
    }
    SysFreeString(name);
    info->ReleaseFuncDesc(desc);
  }
  return entry;
}

// The interface (vtable) side of a dual interface: GetTypeInfoOfGuid hands
// out the dispatch side first.
HRESULT InterfaceTypeInfo(ITypeLib* lib, REFIID iid, ITypeInfo** out) {
  ITypeInfo* info = nullptr;
  HRESULT hr = lib->GetTypeInfoOfGuid(iid, &info);
  if (FAILED(hr)) return hr;
  TYPEATTR* attr = nullptr;
  hr = info->GetTypeAttr(&attr);
  if (FAILED(hr)) {
    info->Release();
    return hr;
  }
  TYPEKIND kind = attr->typekind;
  info->ReleaseTypeAttr(attr);
  if (kind == TKIND_INTERFACE) {
    *out = info;
    return S_OK;
  }
  HREFTYPE ref = 0;
  hr = info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref);
  if (SUCCEEDED(hr)) hr = info->GetRefTypeInfo(ref, out);
  info->Release();
  return hr;
}

// The interface info derives from, or GUID_NULL.
GUID BaseInterface(ITypeInfo* info) {
  GUID base = GUID_NULL;
  HREFTYPE ref = 0;
  ITypeInfo* parent = nullptr;
  if (SUCCEEDED(info->GetRefTypeOfImplType(0, &ref)) && SUCCEEDED(info->GetRefTypeInfo(ref, &parent))) {
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(parent->GetTypeAttr(&attr))) {
      base = attr->guid;
      parent->ReleaseTypeAttr(attr);
    }
    parent->Release();
  }
  return base;
}

// Checks one interface's own entries and the size of its table; the number
// of failures.
int CheckInterface(ITypeLib* lib, REFIID iid, const char* name, const IID* base, const char* base_name,
                   ITypeInfo** reason_enum) {
  ITypeInfo* info = nullptr;
  const HRESULT hr = InterfaceTypeInfo(lib, iid, &info);
  if (FAILED(hr)) {
    std::printf("FAIL: the library has no %s interface (%08lx)\n", name, static_cast<unsigned long>(hr));
    return 1;
  }
  int failures = 0;
  TYPEATTR* attr = nullptr;
  info->GetTypeAttr(&attr);
  if ((attr->wTypeFlags & TYPEFLAG_FDUAL) == 0 || (attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION) == 0) {
    std::printf("FAIL: %s must be dual and oleautomation for the marshaller\n", name);
    ++failures;
  }
  if (base && BaseInterface(info) != *base) {
    std::printf("FAIL: %s must derive from %s\n", name, base_name);
    ++failures;
  }
  const int table_size = attr->cbSizeVft / static_cast<int>(sizeof(void*));
  int header_size = 0;
  for (const Operation& op : kOperations) {
    if (*op.owner != iid) continue;
    const Entry entry = TypeLibEntry(info, *attr, op);
    const int header = op.header_slot();
    if (header + 1 > header_size) header_size = header + 1;
    if (entry.type == VT_USERDEFINED && reason_enum && !*reason_enum &&
        FAILED(info->GetRefTypeInfo(entry.type_ref, reason_enum))) {
      std::printf("FAIL: %s::%s names a type the library cannot resolve\n", name, op.name);
      ++failures;
    }
    if (entry.slot != header) {
      std::printf("FAIL: %s::%s is slot %d in the header but %d in the type library\n", name, op.name, header,
                  entry.slot);
      ++failures;
    } else if (entry.type != op.value_type) {
      std::printf("FAIL: %s::%s carries variant type %d in the type library, %d expected\n", name, op.name,
                  entry.type, op.value_type);
      ++failures;
    } else if (entry.dispid != op.dispid) {
      std::printf("FAIL: %s::%s has DISPID %ld in the type library, %ld expected\n", name, op.name,
                  static_cast<long>(entry.dispid), static_cast<long>(op.dispid));
      ++failures;
    } else {
      std::printf("ok: %s::%s slot %d\n", name, op.name, entry.slot);
    }
  }
  if (table_size != header_size) {
    std::printf("FAIL: the type library's %s table has %d slots, the header's %d\n", name, table_size, header_size);
    ++failures;
  }
  info->ReleaseTypeAttr(attr);
  info->Release();
  return failures;
}

// The enum get_Reason returns: a 4-byte enum with exactly one constant per
// reason of verifier/verify_reason.h, of the same value and name ("vr" and
// VerifyReasonName); the number of failures.
int CheckReasons(ITypeInfo* reasons) {
  if (!reasons) {
    std::printf("FAIL: get_Reason's type is not in the library\n");
    return 1;
  }
  TYPEATTR* attr = nullptr;
  if (FAILED(reasons->GetTypeAttr(&attr))) {
    std::printf("FAIL: get_Reason's type cannot be read\n");
    return 1;
  }
  int failures = 0;
  if (attr->typekind != TKIND_ENUM || attr->cbSizeInstance != 4) {
    std::printf("FAIL: get_Reason's type is not a 4-byte enum (kind %d, %lu bytes)\n", attr->typekind,
                static_cast<unsigned long>(attr->cbSizeInstance));
    reasons->ReleaseTypeAttr(attr);
    return 1;
  }
  bool seen[kLastVerifyReason + 1] = {};
  for (UINT i = 0; i < attr->cVars; ++i) {
    VARDESC* desc = nullptr;
    if (FAILED(reasons->GetVarDesc(i, &desc))) {
      std::printf("FAIL: VerifyReason constant %u cannot be read\n", i);
      ++failures;
      continue;
    }
    BSTR name = nullptr;
    UINT count = 0;
    reasons->GetNames(desc->memid, &name, 1, &count);
    const std::string library_name = count == 1 ? Narrow(name) : "";
    SysFreeString(name);
    VARIANT value;
    VariantInit(&value);
    const bool numeric = desc->varkind == VAR_CONST &&
                         SUCCEEDED(VariantChangeType(&value, desc->lpvarValue, 0, VT_I4));
    reasons->ReleaseVarDesc(desc);
    const long v = numeric ? V_I4(&value) : -1;
    if (!numeric || v < 0 || v > kLastVerifyReason) {
      std::printf("FAIL: VerifyReason %s = %ld is not a reason verify_reason.h knows\n", library_name.c_str(), v);
      ++failures;
    } else if (seen[v]) {
      std::printf("FAIL: VerifyReason %s repeats the value %ld\n", library_name.c_str(), v);
      ++failures;
    } else if (library_name != std::string("vr") + VerifyReasonName(v)) {
      seen[v] = true;
      std::printf("FAIL: VerifyReason %ld is %s in the type library, vr%s in verify_reason.h\n", v,
                  library_name.c_str(), VerifyReasonName(v));
      ++failures;
    } else {
      seen[v] = true;
    }
  }
  for (long v = 0; v <= kLastVerifyReason; ++v) {
    if (seen[v]) continue;
    std::printf("FAIL: the type library's VerifyReason lacks vr%s = %ld\n", VerifyReasonName(v), v);
    ++failures;
  }
  if (failures == 0) std::printf("ok: VerifyReason, %u values as in verify_reason.h\n", attr->cVars);
  reasons->ReleaseTypeAttr(attr);
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tlb_layout_check PATH.tlb\n");
    return 2;
  }
  std::wstring path;
  for (const char* c = argv[1]; *c; ++c) path += static_cast<wchar_t>(static_cast<unsigned char>(*c));

  ITypeLib* lib = nullptr;
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
  if (FAILED(hr)) {
    std::printf("FAIL: cannot load the type library %s (%08lx)\n", argv[1], static_cast<unsigned long>(hr));
    return 1;
  }
  int failures = 0;

  ITypeInfo* coclass = nullptr;
  if (FAILED(lib->GetTypeInfoOfGuid(CLSID_EmailVerifier, &coclass))) {
    std::printf("FAIL: the library has no class CLSID_EmailVerifier\n");
    ++failures;
  } else {
    coclass->Release();
  }

  ITypeInfo* reasons = nullptr;
  failures += CheckInterface(lib, IID_IEmailVerifier, "IEmailVerifier", nullptr, nullptr, nullptr);
  failures += CheckInterface(lib, IID_IEmailVerifier2, "IEmailVerifier2", &IID_IEmailVerifier, "IEmailVerifier",
                             &reasons);
  failures += CheckReasons(reasons);
  if (reasons) reasons->Release();
  lib->Release();
  std::printf("%s\n", failures ? "type library layout: MISMATCH" : "type library layout: ok");
  return failures ? 1 : 0;
}

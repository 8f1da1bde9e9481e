// Proves that the type library's function table for IEmailVerifier is the one
// the client is compiled against. Across processes the calls go through the
// type-library marshaller, which builds the proxy from FUNCDESC.oVft; a slot
// that differs from verifier/email_verifier.h sends a call to the wrong
// method in the server (or crashes it) without any compile error.
//
// Usage: tlb_layout_check PATH.tlb   (prints one line per operation; exit 1 on
// any mismatch)
#include <cstdio>
#include <cstring>
#include <string>

#include "verifier/email_verifier.h"

namespace {

// Which slot the header sends each call to, found by calling through a
// function table whose every entry records its own index. Every operation of
// the interface takes one pointer-sized argument after `this`, so one stub
// shape serves them all with the right stdcall stack cleanup.
int g_called_slot = -1;

template <int N>
HRESULT STDMETHODCALLTYPE RecordSlot(void*, void*) {
  g_called_slot = N;
  return S_OK;
}

template <int... N>
struct SlotTable {
  static void* const entries[sizeof...(N)];
};
template <int... N>
void* const SlotTable<N...>::entries[sizeof...(N)] = {
    reinterpret_cast<void*>(&RecordSlot<N>)...};

struct FakeObject {
  void* const* vtable;
};

enum class Kind { kPut, kGet };

struct Operation {
  const char* name;      // as the client's failure lines spell it
  const char* property;  // as the type library names it
  Kind kind;
  VARTYPE value_type;  // of the one parameter, pointers followed
  int (*header_slot)(IEmailVerifier*);
};

template <typename F>
int SlotOf(IEmailVerifier* p, F call) {
  g_called_slot = -1;
  call(p);
  return g_called_slot;
}

const Operation kOperations[] = {
    {"put_Email", "Email", Kind::kPut, VT_BSTR,
     [](IEmailVerifier* p) { return SlotOf(p, [](IEmailVerifier* q) { q->put_Email(nullptr); }); }},
    {"get_Email", "Email", Kind::kGet, VT_BSTR,
     [](IEmailVerifier* p) { return SlotOf(p, [](IEmailVerifier* q) { q->get_Email(nullptr); }); }},
    {"get_Status", "Status", Kind::kGet, VT_I4,
     [](IEmailVerifier* p) { return SlotOf(p, [](IEmailVerifier* q) { q->get_Status(nullptr); }); }},
    {"get_Timeout", "Timeout", Kind::kGet, VT_I4,
     [](IEmailVerifier* p) { return SlotOf(p, [](IEmailVerifier* q) { q->get_Timeout(nullptr); }); }},
    {"put_Timeout", "Timeout", Kind::kPut, VT_I4,
     [](IEmailVerifier* p) { return SlotOf(p, [](IEmailVerifier* q) { q->put_Timeout(0); }); }},
    {"get_ResultString", "ResultString", Kind::kGet, VT_BSTR,
     [](IEmailVerifier* p) { return SlotOf(p, [](IEmailVerifier* q) { q->get_ResultString(nullptr); }); }},
    {"get_Log", "Log", Kind::kGet, VT_BSTR,
     [](IEmailVerifier* p) { return SlotOf(p, [](IEmailVerifier* q) { q->get_Log(nullptr); }); }},
    {"get_Comment", "Comment", Kind::kGet, VT_BSTR,
     [](IEmailVerifier* p) { return SlotOf(p, [](IEmailVerifier* q) { q->get_Comment(nullptr); }); }},
    {"get_ResultCode", "ResultCode", Kind::kGet, VT_I4,
     [](IEmailVerifier* p) { return SlotOf(p, [](IEmailVerifier* q) { q->get_ResultCode(nullptr); }); }},
    {"get_CleanEmail", "CleanEmail", Kind::kGet, VT_BSTR,
     [](IEmailVerifier* p) { return SlotOf(p, [](IEmailVerifier* q) { q->get_CleanEmail(nullptr); }); }},
};

std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// The type-library slot of one property accessor, or -1 when the library has
// none; `type` gets the parameter's type with pointers followed.
int TypeLibSlot(ITypeInfo* info, const TYPEATTR& attr, const Operation& op, VARTYPE* type) {
  for (UINT i = 0; i < attr.cFuncs; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(info->GetFuncDesc(i, &desc))) continue;
    BSTR name = nullptr;
    UINT count = 0;
    info->GetNames(desc->memid, &name, 1, &count);
    bool kind_matches = op.kind == Kind::kPut ? desc->invkind == INVOKE_PROPERTYPUT
                                              : desc->invkind == INVOKE_PROPERTYGET;
    int slot = -1;
    if (count == 1 && Narrow(name) == op.property && kind_matches) {
      slot = desc->oVft / static_cast<int>(sizeof(void*));
      *type = VT_EMPTY;
      if (desc->cParams == 1) {
        const TYPEDESC* t = &desc->lprgelemdescParam[0].tdesc;
        while (t->vt == VT_PTR) t = t->lptdesc;
        *type = t->vt;
      }
    }
    SysFreeString(name);
    info->ReleaseFuncDesc(desc);
    if (slot >= 0) return slot;
  }
  return -1;
}

// The interface (vtable) side of the dual interface: GetTypeInfoOfGuid hands
// out the dispatch side first.
HRESULT InterfaceTypeInfo(ITypeLib* lib, ITypeInfo** out) {
  ITypeInfo* info = nullptr;
  HRESULT hr = lib->GetTypeInfoOfGuid(IID_IEmailVerifier, &info);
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

  ITypeInfo* info = nullptr;
  hr = InterfaceTypeInfo(lib, &info);
  if (FAILED(hr)) {
    std::printf("FAIL: the library has no IEmailVerifier interface (%08lx)\n", static_cast<unsigned long>(hr));
    lib->Release();
    return 1;
  }
  TYPEATTR* attr = nullptr;
  info->GetTypeAttr(&attr);
  const bool dual = (attr->wTypeFlags & TYPEFLAG_FDUAL) != 0;
  const bool automation = (attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION) != 0;
  if (!dual || !automation) {
    std::printf("FAIL: IEmailVerifier must be dual and oleautomation for the marshaller\n");
    ++failures;
  }
  const int table_size = attr->cbSizeVft / static_cast<int>(sizeof(void*));

  static const FakeObject fake{
      SlotTable<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16>::entries};
  auto* header_view = reinterpret_cast<IEmailVerifier*>(const_cast<FakeObject*>(&fake));
  int header_size = 0;
  for (const Operation& op : kOperations) {
    VARTYPE type = VT_EMPTY;
    const int tlb = TypeLibSlot(info, *attr, op, &type);
    const int header = op.header_slot(header_view);
    if (header + 1 > header_size) header_size = header + 1;
    if (tlb != header) {
      std::printf("FAIL: %s is slot %d in the header but %d in the type library\n", op.name, header, tlb);
      ++failures;
    } else if (type != op.value_type) {
      std::printf("FAIL: %s carries variant type %d in the type library, %d expected\n", op.name, type,
                  op.value_type);
      ++failures;
    } else {
      std::printf("ok: %s slot %d\n", op.name, tlb);
    }
  }
  if (table_size != header_size) {
    std::printf("FAIL: the type library's table has %d slots, the header's %d\n", table_size, header_size);
    ++failures;
  }
  info->ReleaseTypeAttr(attr);
  info->Release();
  lib->Release();
  std::printf("%s\n", failures ? "type library layout: MISMATCH" : "type library layout: ok");
  return failures ? 1 : 0;
}

// The interface stubs: the engine side of the proxies' requests.
#include "classes.h"

namespace QCOMSRB {

namespace {

// Reads a string argument that travels encoded and decodes it in place. A null argument skips the
// decoding and keeps its null mark, so null and empty stay distinct for the caller.
PayloadReader::Text secret(PayloadReader& in) {
  PayloadReader::Text t = in.getString();
  if (!t.isNull) t.text = DecodeSecretString(t.text);
  return t;
}

// Released when the stub is done with an out enumeration.
struct Held {
  // Starts null and is filled through &e.p by the target's method. The destructor drops that
  // reference on every way out of the case, including an exception thrown by writeObject.
  IDBEnumeration* p = nullptr;
  ~Held() {
    if (p != nullptr) p->Release();
  }
};

}  // namespace

const qx::qcom::InterfaceData* CQcomAbstractStub::GetComIntfMap() {
  // Built once on first use and then shared, so the returned pointer stays valid for callers that
  // keep it. The end row closes the table, since no length is returned with it.
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQcomStub, qx::qcom::interfaceOffset<IQcomStub, CQcomAbstractStub>()),
      qx::qcom::endRow()};
  return table;
}

// Writes an interface reference as a 32-bit length followed by that many bytes of marshaled key.
// The context is asked twice: first with no buffer to learn the length, then with the reserved
// space to fill it. Failures leave by exception and become Invoke's return value, even when the
// method's own result is already in the response.
void CQcomAbstractStub::writeObject(IQcomStubContext* context, IQXUnknown* object, PayloadWriter& out) {
  // A null reference travels as length 0; the context never sees it.
  if (object == nullptr) {
    out.putU32(0);
    return;
  }
  // Checked only after the null object case, so a call that yields no object works without a
  // context.
  if (context == nullptr) throw qx::ResultException(E_POINTER);
  uint32_t length = 0;
  QXRESULT hr = context->MarshalObject(object, nullptr, &length);
  if (QX_FAILED(hr)) throw qx::ResultException(hr);
  // The first test keeps the subtraction from wrapping below zero. With 100 bytes of room, 4 go to
  // the length field, so a key of 96 bytes fits and one of 97 is refused before anything is
  // written here.
  if (out.room() < 4 || length > out.room() - 4) throw qx::ResultException(QX_E_BUFFER_TOO_SMALL);
  out.putU32(length);
  uint8_t* at = out.reserve(length);
  // Passed in as the capacity and read back as the number of bytes produced.
  uint32_t written = length;
  hr = context->MarshalObject(object, at, &written);
  if (QX_FAILED(hr)) throw qx::ResultException(hr);
  // The key must be the length announced in front of it.
  if (written != length) throw qx::Exception();
}

// Runs one request: wraps the raw buffers in a reader and a writer, lets the derived class's
// dispatch decode, call and encode, then reports the bytes written. *responseLength is the
// capacity on entry and the used length on return. The target must already point to the interface
// the derived stub serves, because dispatch casts it without asking.
QXRESULT CQcomAbstractStub::Invoke(IQXUnknown* context, IQXUnknown* target, uint32_t methodId,
                                   const uint8_t* arguments, uint32_t argumentLength, uint8_t* response,
                                   uint32_t* responseLength) {
  if (responseLength == nullptr || target == nullptr) return E_POINTER;
  // A null response is accepted only with a capacity of 0.
  if (response == nullptr && *responseLength != 0) return E_POINTER;
  // Without a buffer the length is forced to 0, so the reader has nothing to read through the null
  // pointer.
  if (arguments == nullptr) argumentLength = 0;
  // Holds the context for the whole dispatch. The matching Release can stand after the call
  // because callAtBoundary hands exceptions back as a result code instead of letting them pass.
  if (context != nullptr) context->AddRef();
  bool handled = true;
  uint32_t written = 0;
  QXRESULT hr = qx::callAtBoundary([&] {
    PayloadReader in(arguments, argumentLength);
    PayloadWriter out(response, *responseLength);
    handled = dispatch(static_cast<IQcomStubContext*>(context), target, methodId, in, out);
    if (!handled) {
      // Starts the response again from its first byte, so an unknown method id produces just the
      // four bytes of E_NOTIMPL.
      out = PayloadWriter(response, *responseLength);
      out.putU32(static_cast<uint32_t>(E_NOTIMPL));
    }
    written = out.position();
  });
  if (context != nullptr) context->Release();
  // On failure *responseLength still holds the capacity and the buffer may be partly written, so
  // the caller must look at the return value first.
  if (QX_FAILED(hr)) return hr;
  *responseLength = written;
  // S_OK says only that the method was dispatched. The method's own result is the first value in
  // the response, and it can be a failure.
  return handled ? S_OK : E_NOTIMPL;
}

// Every dispatch decodes all arguments before it writes a byte, so a bad
// argument leaves the response area as it was.

bool CDBAuthStub::dispatch(IQcomStubContext*, IQXUnknown* target, uint32_t id, PayloadReader& in,
                           PayloadWriter& out) {
  IDBAuth* auth = static_cast<IDBAuth*>(target);
  switch (id) {
    case 0: {
      // Declarators in one declaration are initialized from left to right, so the strings are read
      // in wire order. Moving the reads into the argument list of the call would lose that order,
      // as C++ leaves the evaluation order of arguments open.
      auto database = in.getString(), user = in.getString();
      auto password = secret(in);
      uint32_t a = in.getU32(), b = in.getU32(), c = in.getU32();
      // Starts at 0 and is sent whatever Login returns, so the reply has the same two-value layout
      // on success and failure.
      int32_t token = 0;
      QXRESULT hr = auth->Login(database.get(), user.get(), password.get(), a, b, c, &token);
      // The decoded password is overwritten once Login has returned, before the reply is written.
      // The test passes over null and empty texts, which have nothing to overwrite.
      if (!password.isNull && !password.text.empty())
        std::fill(password.text.begin(), password.text.end(), u'\0');
      out.putU32(static_cast<uint32_t>(hr));
      out.putU32(static_cast<uint32_t>(token));
      return true;
    }
    // Ids 1 and 2 have no case here and end in the default, which Invoke answers with E_NOTIMPL.
    case 3: {
      uint32_t token = in.getU32();
      out.putU32(static_cast<uint32_t>(auth->Logout(token)));
      return true;
    }
    case 4: {
      uint32_t a = in.getU32(), b = in.getU32();
      auto name = in.getString();
      uint32_t c = in.getU32();
      out.putU32(static_cast<uint32_t>(auth->Authorize(a, b, name.get(), c)));
      return true;
    }
    case 5: {
      uint32_t a = in.getU32(), b = in.getU32();
      auto table = in.getString(), column = in.getString();
      uint32_t c = in.getU32();
      out.putU32(static_cast<uint32_t>(auth->AuthorizeColumn(a, b, table.get(), column.get(), c)));
      return true;
    }
    default:
      return false;
  }
}

bool CDBRightsManagerStub::dispatch(IQcomStubContext* context, IQXUnknown* target, uint32_t id, PayloadReader& in,
                                    PayloadWriter& out) {
  IDBRightsManager* rm = static_cast<IDBRightsManager*>(target);
  // Every case writes the method's result first; out values and object keys follow it.
  auto result = [&](QXRESULT hr) { out.putU32(static_cast<uint32_t>(hr)); };
  switch (id) {
    case 0: {
      uint32_t token = in.getU32();
      auto user = in.getString();
      auto password = secret(in);
      uint32_t reserved = in.getU32();
      auto group = in.getString();
      result(rm->AddUser(token, user.get(), password.get(), reserved, group.get()));
      return true;
    }
    case 1: {
      uint32_t token = in.getU32();
      auto user = in.getString();
      auto password = secret(in);
      in.getU32();  // reserved
      result(rm->SetUserPassword(token, user.get(), password.get()));
      return true;
    }
    case 16: {
      uint32_t token = in.getU32();
      auto user = in.getString(), text = in.getString();
      uint32_t flags = in.getU32();
      result(rm->AlterUser(token, user.get(), text.get(), flags));
      return true;
    }
    case 2:
    case 3: {
      uint32_t token = in.getU32();
      auto name = in.getString();
      result(id == 2 ? rm->DropUser(token, name.get()) : rm->AddGroup(token, name.get()));
      return true;
    }
    case 4:
    case 5: {
      uint32_t token = in.getU32();
      auto a = in.getString(), b = in.getString();
      result(id == 4 ? rm->Method6(token, a.get(), b.get()) : rm->Method7(token, a.get(), b.get()));
      return true;
    }
    // The three calls share their first four arguments, which are decoded once. Only id 7 carries
    // a fifth, the rights, and it must be read before the call and before any output.
    case 6:
    case 7:
    case 8: {
      uint32_t token = in.getU32();
      auto user = in.getString();
      uint32_t type = in.getU32();
      auto name = in.getString();
      if (id == 6) {
        int32_t rights = 0;
        result(rm->GetRights(token, user.get(), type, name.get(), &rights));
        out.putU32(static_cast<uint32_t>(rights));
      } else if (id == 7) {
        uint32_t rights = in.getU32();
        result(rm->GrantRights(token, user.get(), type, name.get(), rights));
      } else {
        result(rm->RevokeRights(token, user.get(), type, name.get()));
      }
      return true;
    }
    // The column forms follow the same pattern as ids 6 to 8 with a column name added: 9 returns
    // rights, 10 reads a further rights value, 11 needs neither.
    case 9:
    case 10:
    case 11: {
      uint32_t token = in.getU32();
      auto user = in.getString();
      uint32_t kind = in.getU32();
      auto table = in.getString(), column = in.getString();
      if (id == 9) {
        int32_t rights = 0;
        result(rm->GetColumnRights(token, user.get(), kind, table.get(), column.get(), &rights));
        out.putU32(static_cast<uint32_t>(rights));
      } else if (id == 10) {
        uint32_t rights = in.getU32();
        result(rm->GrantColumnRights(token, user.get(), kind, table.get(), column.get(), rights));
      } else {
        result(rm->RevokeColumnRights(token, user.get(), kind, table.get(), column.get()));
      }
      return true;
    }
    case 12:
    case 13:
    case 15: {
      uint32_t token = in.getU32();
      PayloadReader::Text text;
      uint8_t flag = 0;
      // The payload differs by id: 12 carries token, text and a flag byte, 13 carries token and
      // text, 15 the token alone. Reading a field that was not sent would misread the request.
      if (id != 15) text = in.getString();
      if (id == 12) flag = in.getByte();
      Held e;
      QXRESULT hr = id == 12   ? rm->EnumeratePrincipals(token, text.get(), flag, &e.p)
                    : id == 13 ? rm->Method15(token, text.get(), &e.p)
                               : rm->EnumerateUserGroups(token, &e.p);
      result(hr);
      // Runs for a failed call too. If the method left the pointer null, a zero length follows the
      // result, so the reader finds the field in either case.
      writeObject(context, e.p, out);
      return true;
    }
    default:
      return false;
  }
}

bool CDBPolicyManagerStub::dispatch(IQcomStubContext* context, IQXUnknown* target, uint32_t id, PayloadReader& in,
                                    PayloadWriter& out) {
  IDBPolicyManager* pm = static_cast<IDBPolicyManager*>(target);
  switch (id) {
    case 0: {
      uint32_t a = in.getU32(), b = in.getU32(), c = in.getU32(), d = in.getU32();
      out.putU32(static_cast<uint32_t>(pm->SetPolicy(a, b, c, d)));
      return true;
    }
    case 1: {
      uint32_t a = in.getU32(), b = in.getU32(), c = in.getU32();
      out.putU32(static_cast<uint32_t>(pm->Method2(a, b, c)));
      return true;
    }
    case 2: {
      uint32_t a = in.getU32(), b = in.getU32();
      // Declared before the call so that the enumeration is released after its key has been
      // written.
      Held e;
      out.putU32(static_cast<uint32_t>(pm->GetPolicy(a, b, &e.p)));
      writeObject(context, e.p, out);
      return true;
    }
    default:
      return false;
  }
}

bool CDBEnumerationStub::dispatch(IQcomStubContext*, IQXUnknown* target, uint32_t id, PayloadReader& in,
                                  PayloadWriter& out) {
  IDBEnumeration* en = static_cast<IDBEnumeration*>(target);
  switch (id) {
    case 0: {
      // The buffer is bounded by what the response could carry back, not
      // by the capacity the request names.
      const uint32_t asked = in.getU32();
      // With 200 bytes of room and 1000 characters asked for, n is 100. That is also the capacity
      // the enumeration is told, so a huge request cannot cause a huge allocation.
      const uint32_t n = std::min(asked, out.room() / 2);
      std::vector<QXWCHAR> buffer(n);
      uint32_t count = n;
      int32_t kind = 0, reserved = 0;
      // count goes in as the capacity and comes back as the enumeration's answer. An empty buffer
      // is passed as a plain null, because data() of an empty vector need not be null.
      QXRESULT hr = en->Next(n != 0 ? buffer.data() : nullptr, &count, &kind, &reserved);
      out.putU32(static_cast<uint32_t>(hr));
      out.putU32(count);
      // A count above the capacity is what is needed: no characters.
      if (count != 0 && count <= n) {
        uint8_t* at = out.reserve(count * 2);
        for (uint32_t i = 0; i < count; ++i) {
          // Low byte first, whatever the byte order of the machine: 0x0141 is sent as 41 01.
          at[2 * i] = static_cast<uint8_t>(buffer[i]);
          at[2 * i + 1] = static_cast<uint8_t>(buffer[i] >> 8);
        }
      }
      out.putU32(static_cast<uint32_t>(kind));
      out.putU32(static_cast<uint32_t>(reserved));
      return true;
    }
    case 1:
      out.putU32(static_cast<uint32_t>(en->Restart()));
      return true;
    default:
      return false;
  }
}

}  // namespace QCOMSRB

// Each procedure stub's reply decoder over a reply from the peer, through
// the real call core on an in-memory transport. Input: byte 0 chooses the
// stub, byte 1 the return code in the reply header (0, 1, -16, -20), the
// rest is the reply after its 14-byte header. A refused reply hands
// nothing on; what a stub hands on stays within what it received.
#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/stubs.h>

#include <cstring>
#include <vector>

#include "odbc_reply_stream.h"

namespace {

using fuzzodbc::check;
using fuzzodbc::putBe16;
using fuzzodbc::putBe32;

// The session of the input: an error word means the stub refused the reply
// (a -20 of the server itself may come with values).
LnaSession* g_session = nullptr;
bool refused(int32_t rc) { return rc == -20 && g_session->errorWord != 0; }

void columns(int32_t rc, ServerColumnDesc* c, uint16_t n) {
  if (refused(rc)) check(c == nullptr && n == 0);
  for (uint16_t i = 0; i < n; ++i) check(strlen(c[i].name) < sizeof c[i].name && strlen(c[i].catalog) < 257);
  MemFree(c);
}

void lists(int32_t rc, LnaParamList* l, uint32_t n) {
  if (refused(rc)) check(l == nullptr && n == 0);
  for (uint32_t i = 0; i < n; ++i)
    for (uint16_t r = 0; r < l[i].count; ++r) check(l[i].records != nullptr && l[i].records[r].formatLevel == 4);
  LnaParamListsFree(l, n);
}

void values(int32_t rc, LnaValue* v, uint32_t n) {
  if (rc < 0) check(v == nullptr && n == 0);
  for (uint32_t i = 0; i < n; ++i)
    if (LnaValueHoldsPointer(&v[i], 0) && v[i].length > 0 && v[i].value.bytes != nullptr)
      check(v[i].value.bytes[v[i].length] == 0);  // the block holds length bytes and a zero
  LnaValuesFree(v, n);
}

void block(int32_t rc, LnaDataBlock* d) {
  if (refused(rc)) check(d->bytes == nullptr);
  if (d->bytes != nullptr) check(d->bytes[d->length] == 0);
  LnaDataBlockFree(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = ThreadErrorInit() == 0;
  (void)ready;
  if (size < 2 || size > (1u << 20)) return 0;
  static const int16_t kCodes[4] = {0, 1, -16, -20};
  const int16_t code = kCodes[data[1] % 4];
  std::vector<uint8_t> message;
  putBe32(&message, static_cast<uint32_t>(14 + size - 2));
  putBe32(&message, 0);
  putBe16(&message, 1);
  putBe16(&message, static_cast<uint16_t>(code));
  putBe16(&message, 4);
  message.insert(message.end(), data + 2, data + size);
  fuzzodbc::setReply(message);

  NetConnection connection{};
  LnaSession* s = fuzzodbc::newSession(&connection);
  s->state = kStateReceived;
  g_session = s;

  int32_t rc = 0;
  ServerColumnDesc* c = nullptr;
  ServerParamDesc* p = nullptr;
  uint16_t nc = 0, np = 0, kind = 0;
  LnaParamList* l = nullptr;
  uint32_t nl = 0, rows = 0, n = 0;
  LnaValue* v = nullptr;
  LnaDataBlock d{};
  LnaRowBlock first{};
  switch (data[0] % 20) {
    case 0: {
      uint32_t h = 0;
      rc = _rpcLnaAllocStmtSP(s, 1, &h);
      if (refused(rc)) check(h == 0);
      break;
    }
    case 1: {
      LnaDiagRecord fixed[3];
      LnaDiagRecord* records = fixed;
      // Every other first byte takes the records in an area of the reply's size.
      const bool whole = (data[0] / 20) % 2 == 1;
      rc = whole ? _rpcLnaErrorAllSP(s, 1, 0, &records, &nc) : _rpcLnaErrorSP(s, 1, 0, fixed, 3, &nc);
      check(whole ? (nc == 0) == (records == nullptr) : nc <= 3);
      for (uint16_t i = 0; i < nc; ++i) check(strlen(records[i].sqlState) <= 5 && strlen(records[i].message) <= 268);
      if (whole) MemFree(records);
      break;
    }
    case 2:
      rc = _rpcLnaExecDirectMP(s, 1, "x", nullptr, nullptr, &c, &nc, &p, &np, &l, &nl, &rows, &kind, 0);
      columns(rc, c, nc), MemFree(p), lists(rc, l, nl);
      break;
    case 3:
      rc = _rpcLnaExecDirect2MP(s, 1, "x", nullptr, nullptr, &c, &nc, &p, &np, &l, &nl, &rows, &first, &kind, 0);
      columns(rc, c, nc), MemFree(p), lists(rc, l, nl);
      if (first.bytes != nullptr) check(first.bytes[first.blockLength] == 0);
      LnaRowBlockFree(&first);
      break;
    case 4:
      rc = _rpcLnaExecuteMP(s, 1, nullptr, nullptr, &l, &nl, &rows, 0);
      lists(rc, l, nl);
      break;
    case 5:
      rc = _rpcLnaExecute2MP(s, 1, nullptr, nullptr, &l, &nl, &rows, &first, 0);
      lists(rc, l, nl);
      LnaRowBlockFree(&first);
      break;
    case 6:
      rc = _rpcLnaGetConnectOptionSP(s, 1, 2, &v, &n);
      values(rc, v, n);
      break;
    case 7:
      rc = _rpcLnaGetInfoSP(s, 1, 16, 256, &v, &n, &rows);
      values(rc, v, n);
      break;
    case 8: {
      LnaValue one{};
      rc = _rpcLnaGetLongDataSP(s, 1, 1, kCChar, 10, &one, &rows, 0);
      if (refused(rc)) check(one.value.bytes == nullptr || !LnaValueHoldsPointer(&one, 0));
      LnaValueFreeData(&one, 0);
      break;
    }
    case 9:
      rc = _rpcLnaGetStmtAttrSP(s, 1, 2, &v, &n);
      values(rc, v, n);
      break;
    case 10:
      rc = _rpcLnaMoreResultsMP(s, 1, &c, &nc, &rows, 0);
      columns(rc, c, nc);
      break;
    case 11:
      rc = _rpcLnaParamDataSP(s, 1, 0, 0, nullptr, &rows, &d);
      block(rc, &d);
      break;
    case 12:
      rc = _rpcLnaPrepareMP(s, 1, "x", &c, &nc, &p, &np, &kind, 0);
      columns(rc, c, nc);
      if (refused(rc)) check(p == nullptr && np == 0);
      MemFree(p);
      break;
    case 13:
      rc = _rpcLnaColumnsSP(s, 1, nullptr, nullptr, nullptr, nullptr, &c, &nc, 0);
      columns(rc, c, nc);
      break;
    case 14:
      rc = _rpcLnaTablesSP(s, 1, nullptr, nullptr, nullptr, 0, &c, &nc, 0);
      columns(rc, c, nc);
      break;
    case 15:
      rc = _rpcLnaExtendedFetchMP(s, 1, 1, 0, 0, 0, 0, nullptr, nullptr, &rows, &d);
      block(rc, &d);
      break;
    case 16:
      rc = _rpcLnaFetchScrollMP(s, 1, 1, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, &rows, &d);
      block(rc, &d);
      break;
    case 17:
      rc = _rpcLnaSetPosMP(s, 1, 1, 0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, &d, 0);
      block(rc, &d);
      break;
    case 18:
      rc = _rpcLnaBulkOperationsMP(s, 1, 4, nullptr, 0, nullptr, nullptr, nullptr, &d, 0);
      block(rc, &d);
      break;
    default:
      rc = _rpcLnaTransactSP(s, 1, 0);
      break;
  }
  // Refused replies say why: 6 a reply the frame reader refused, 7 one the stub refused.
  if (rc == -20) check(s->errorWord == 7 || s->errorWord == 6 || (s->errorWord == 0 && code == -20));
  LnaSessionDropSpares(s);
  delete s;
  return 0;
}

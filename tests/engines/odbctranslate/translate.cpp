// A translation library for the ODBC driver's tests, with the two entries
// of the ODBC translation interface. Texts from the data source come out
// in capitals, texts to it in small letters, each behind "#<option>#"
// when the connection gave an option, so that a test sees which way a text
// went and with which option. Built three ways: whole, without
// SQLDriverToDataSource (QLODBCTEST_HALF), and refusing every text
// (QLODBCTEST_REFUSE).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int convert(uint32_t option, const void* in, int32_t inLength, void* out, int32_t outMax, int32_t* outLength,
            unsigned char* message, int16_t messageMax, int16_t* messageLength, bool upper) {
#ifdef QLODBCTEST_REFUSE
  (void)option, (void)in, (void)inLength, (void)out, (void)outMax, (void)outLength, (void)upper;
  const char refusal[] = "the test library refuses every text";
  if (message != nullptr && messageMax > 0) {
    std::snprintf(reinterpret_cast<char*>(message), static_cast<size_t>(messageMax), "%s", refusal);
    if (messageLength != nullptr) *messageLength = static_cast<int16_t>(std::strlen(refusal));
  }
  return 0;
#else
  (void)message, (void)messageMax, (void)messageLength;
  std::string text = option != 0 ? "#" + std::to_string(option) + "#" : "";
  const char* from = static_cast<const char*>(in);
  const size_t n = inLength < 0 ? (from != nullptr ? std::strlen(from) : 0) : static_cast<size_t>(inLength);
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(from[i]);
    text += static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
  }
  const size_t room = outMax > 0 ? static_cast<size_t>(outMax) : 0;
  const size_t placed = text.size() < room ? text.size() : room;
  if (placed > 0) std::memcpy(out, text.data(), placed);
  if (outLength != nullptr) *outLength = static_cast<int32_t>(placed);
  return 1;
#endif
}

}  // namespace

EXPORT int SQLDataSourceToDriver(uint32_t option, int16_t, void* in, int32_t inLength, void* out, int32_t outMax,
                                 int32_t* outLength, unsigned char* message, int16_t messageMax,
                                 int16_t* messageLength) {
  return convert(option, in, inLength, out, outMax, outLength, message, messageMax, messageLength, true);
}

#ifndef QLODBCTEST_HALF
EXPORT int SQLDriverToDataSource(uint32_t option, int16_t, void* in, int32_t inLength, void* out, int32_t outMax,
                                 int32_t* outLength, unsigned char* message, int16_t messageMax,
                                 int16_t* messageLength) {
  return convert(option, in, inLength, out, outMax, outLength, message, messageMax, messageLength, false);
}
#endif

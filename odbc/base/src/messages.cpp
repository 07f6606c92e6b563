// The message and dialog tables of the driver. SQLSTATEs are the ODBC 2.x
// ones; the ODBC 3 forms are derived where diagnostics are read.
#include <qlodbcbase/messages.h>

#include <algorithm>
#include <iterator>

namespace {
#define QLODBC_MESSAGE(name, number, primary, text) {number, primary, text},
#define QLODBC_DIALOG(name, number, text)
constexpr DriverMessage kMessages[] = {
#include <qlodbcbase/messages.def>
};
#undef QLODBC_MESSAGE
#undef QLODBC_DIALOG

// The dialog table, by the low 16 bits of the negative numbers.
#define QLODBC_MESSAGE(name, number, primary, text)
#define QLODBC_DIALOG(name, number, text) {number, false, text},
constexpr DriverMessage kDialog[] = {
#include <qlodbcbase/messages.def>
};
#undef QLODBC_MESSAGE
#undef QLODBC_DIALOG

const DriverMessage* find(const DriverMessage* first, const DriverMessage* last, uint16_t number) {
  const DriverMessage* it =
      std::lower_bound(first, last, number, [](const DriverMessage& m, uint16_t n) { return m.number < n; });
  return it != last && it->number == number ? it : nullptr;
}
}  // namespace

const char* DriverMessageText(int32_t number) {
  const DriverMessage* m;
  if (number < 0) {
    m = find(std::begin(kDialog), std::end(kDialog), static_cast<uint16_t>(number & 0xFFFF));
  } else {
    if (number > 0xFFFF) return nullptr;
    m = find(std::begin(kMessages), std::end(kMessages), static_cast<uint16_t>(number));
  }
  return m != nullptr ? m->text : nullptr;
}

const DriverMessage* DriverMessageTable(size_t* count) {
  *count = std::size(kMessages);
  return kMessages;
}

const DriverMessage* DriverDialogTable(size_t* count) {
  *count = std::size(kDialog);
  return kDialog;
}

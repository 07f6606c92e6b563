// The setup library's dialog templates and its language tables, as the
// language tests walk them.
#ifndef QLSETUP_TESTS_TEMPLATETEXTS_H
#define QLSETUP_TESTS_TEMPLATETEXTS_H

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "dialogs.h"
#include "texts.h"

namespace qlsetuptest {

inline std::vector<const QXDialogTemplate*> allTemplates() {
  using namespace qlsetup;
  return {&kSetupDialog,        &kLogonDialog,        &kAdvancedDialog,  &kCreateDbDialog,
          &kCreateEngineDialog, &kModifyEngineDialog, &kEngineAdvDialog, &kAddLocationDialog};
}

inline const char* textOf(std::span<const qlsetup::SetupString> table, uint16_t id) {
  for (const qlsetup::SetupString& row : table)
    if (row.id == id) return row.text;
  return nullptr;
}

inline bool inTable(std::span<const qlsetup::SetupString> table, const char* text) {
  for (const qlsetup::SetupString& row : table)
    if (std::strcmp(row.text, text) == 0) return true;
  return false;
}

// Every title and label of every template is a text of the table.
inline void expectTemplatesFrom(std::span<const qlsetup::SetupString> table) {
  for (const QXDialogTemplate* t : allTemplates()) {
    EXPECT_TRUE(inTable(table, t->title)) << "dialog " << t->id << ": " << t->title;
    for (uint32_t k = 0; k < t->itemCount; ++k) {
      const char* text = t->items[k].text;
      if (text && *text) {
        EXPECT_TRUE(inTable(table, text)) << "dialog " << t->id << " item " << k << ": " << text;
      }
    }
  }
}

}  // namespace qlsetuptest

#endif  // QLSETUP_TESTS_TEMPLATETEXTS_H

/*
 * Lists the locale and bundle classes with their registry names in a static table, closed by a
 * null row, and hands it to the class manager.
 */
#include <typeinfo>

#include <qx/i18n/I18nClasses.h>
#include <qx/i18n/StringBundle.h>
#include <qx/lang/Class.h>

namespace qx::i18n {

namespace {
const ClassTableRow s_i18nClasses[] = {
    {u"CQXLocale", &typeid(Locale), nullptr},
    {u"CQXResourceBundle", &typeid(StringBundle), nullptr},
    {u"qx::i18n::StringMapBundle", &typeid(StringMapBundle), nullptr},
    {nullptr, nullptr, nullptr},
};
}  // namespace

void registerI18nClasses() { ClassManagerBase::getInstance()->registerTable(s_i18nClasses); }

}  // namespace qx::i18n

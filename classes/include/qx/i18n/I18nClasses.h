// Registration of the locale and bundle classes in the class registry.
#ifndef QX_I18N_I18NCLASSES_H
#define QX_I18N_I18NCLASSES_H

#include <qx/qxclasses.h>

namespace qx::i18n {
// "CQXLocale", "CQXResourceBundle" and "qx::i18n::StringMapBundle", none
// with a creator. Called once by library start-up.
QXCLASSES_API void registerI18nClasses();
}  // namespace qx::i18n

#endif  // QX_I18N_I18NCLASSES_H

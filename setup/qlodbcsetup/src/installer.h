// unixODBC's installer functions, bound by name from libodbcinst.so.2 on
// first use (the installer that calls ConfigDSN has it loaded already);
// the library is not linked against it.
#ifndef QLODBCSETUP_SRC_INSTALLER_H
#define QLODBCSETUP_SRC_INSTALLER_H

#include <cstdint>
#include <string>

namespace qlsetup {

// False when the installer or the function is missing.
bool InstallerWriteDSN(const char* name, const char* driver);
bool InstallerRemoveDSN(const char* name);
// A null value deletes the key.
bool InstallerWriteString(const char* section, const char* key, const char* value, const char* file);
// The value (or, for a null key, the section's keys each ended by a NUL),
// `fallback` when absent; at most kValueSize - 1 characters.
std::string InstallerReadString(const char* section, const char* key, const char* fallback, const char* file);
// The keys of the section; empty when it does not exist.
std::string InstallerReadKeys(const char* section, const char* file);
void InstallerPostError(uint32_t code, const std::string& text);

}  // namespace qlsetup

#endif  // QLODBCSETUP_SRC_INSTALLER_H

// Feeds arbitrary text to the address table's registry reader and to the
// name-and-port and hint readers of the name look-up. An accepted entry
// written back in its registry form must read back to the same fields; a
// port is only ever taken from a text that is a decimal number in range.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netlayer.h"

using qln::SatEntry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The three readers share the input: up to the first NUL is the table
  // text, the rest is tried as a name and as hints.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string first = text.c_str();

  SatEntry e;
  if (qln::ParseSatText(first.c_str(), &e)) {
    if (!e.name[0]) abort();
    if (std::strlen(e.name) >= qln::kSatNameSize) abort();
    qln::RepairTransport(&e);
    char out[qln::kSatNameSize + 80];
    // Names holding a comma or leading blanks have no registry form that
    // reads back; every other accepted entry must.
    if (!std::strchr(e.name, ',') && e.name[0] != ' ' && e.name[0] != '\t' && e.name[0] &&
        qln::FormatSatText(e, out, sizeof out)) {
      SatEntry again;
      if (!qln::ParseSatText(out, &again)) abort();
      qln::RepairTransport(&again);
      if (std::strcmp(again.name, e.name) != 0 || again.nosServerType != e.nosServerType ||
          again.resolutionType != e.resolutionType || again.serverType != e.serverType ||
          again.transport != e.transport ||
          (e.resolutionType == NL_NETBIOS_ADDR_RES && again.netbiosLana != e.netbiosLana))
        abort();
    }
  }

  const std::string rest = first.size() < text.size() ? text.substr(first.size() + 1) : first;
  const std::string nameText = rest.c_str();
  char name[qln::kSatNameSize];
  bool hasPort = false;
  uint16_t port = 0;
  qln::SplitNameAndPort(nameText.c_str(), name, sizeof name, &hasPort, &port);
  if (std::strlen(name) >= qln::kSatNameSize) abort();
  if (hasPort) {
    const std::string after = nameText.substr(nameText.find(':') + 1);
    if (after.empty() || after.find_first_not_of("0123456789") != std::string::npos) abort();
    if (std::strtoul(after.c_str(), nullptr, 10) != port || port == 0) abort();
  }
  qln::AddrHints hints;
  if (qln::ParseTransportHints(nameText.c_str(), &hints) && !hints.tcp && !hints.spx) abort();
  return 0;
}

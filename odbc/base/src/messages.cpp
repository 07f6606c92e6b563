// The message and dialog tables of the driver. SQLSTATEs are the ODBC 2.x
// ones; the ODBC 3 forms are derived where diagnostics are read.
#include <qlodbcbase/messages.h>

#include <algorithm>
#include <iterator>

namespace {
// Sorted by number.
constexpr DriverMessage kMessages[] = {
    {4150, false, "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI"},
    {5001, false, "A statement or descriptor of the connection could not be freed"},
    {5002, false, "Data of column %d was truncated"},
    {5003, false, "Parameter %d is not bound"},
    {5004, false, "The length of a parameter value is not valid"},
    {5005, false, "A parameter value is a null pointer without a valid length"},
    {5006, false, "The value of parameter %d is longer than its column size"},
    {5008, false, "Unknown data type"},
    {5009, false, "The statement has parameters but no parameter descriptions"},
    {5100, true, "00000No error"},
    {5101, true, "01002Disconnect error"},
    {5102, true, "01004Data truncated"},
    {5105, true, "07006Restricted data type attribute violation"},
    {5109, true, "08003Connection not open"},
    {5110, true, "08001Client unable to establish connection"},
    {5112, true, "08S01Communication link failure"},
    {5114, true, "S1000General error: every bound column of the row is ignored"},
    {5116, true, "22003Numeric value out of range"},
    {5117, true, "22005Error in assignment: invalid character value for the target type"},
    {5120, true, "S1010Function sequence error"},
    {5121, true, "25000Invalid transaction state"},
    {5123, true, "34000Invalid cursor name"},
    {5125, true, "3C000Duplicate cursor name"},
    {5127, true, "S1C00Driver not capable: positioned operation on a driver-built result"},
    {5135, true, "S1000General error"},
    {5136, true, "S1001Memory allocation failure"},
    {5137, true, "S1002Invalid column number"},
    {5138, true, "S1003Program type out of range"},
    {5139, true, "S1004SQL data type out of range"},
    {5140, true, "S1090Invalid string or buffer length: a 64-bit value is outside the 32-bit range"},
    {5143, true, "S1009Invalid argument value"},
    {5144, true, "S1010Function sequence error: an asynchronous call is still running"},
    {5146, true, "S1015No cursor name available"},
    {5147, true, "S1090Invalid string or buffer length"},
    {5149, true, "S1009Invalid attribute value"},
    {5150, true, "S1093Invalid parameter number"},
    {5151, true, "S1094Invalid scale value"},
    {5160, true, "S1C00Driver not capable"},
    {5161, true, "S1092Invalid attribute/option identifier"},
    {5163, true, "07001Wrong number of parameters"},
    {5165, true, "22001String data right truncation: more than 2147483647 bytes"},
    {5166, true, "22001String data right truncation"},
    {5167, true, "IM009Unable to load translation DLL"},
    {5169, true, "22008Datetime field overflow"},
    {5172, true, "S1107Row value out of range: the keyset is smaller than the rowset"},
    {5174, true, "S1106Fetch type out of range"},
    {5175, true, "S1090Invalid string or buffer length: a connection value is too long"},
    {5176, true, "S1000General error: empty keyword or missing value in the connection string"},
    {5177, true, "S1000General error: a connection string keyword without '='"},
    {5178, true, "S1000General error: a connection string value of 513 characters or more"},
    {5179, true, "S1011Operation invalid at this time"},
    {5180, true, "S1104Invalid precision value"},
    {5181, true, "S1009Invalid argument value: reserved character in a connection value"},
    {5182, true, "01S02Option value changed"},
    {5186, true, "S1000General error: text could not be translated"},
    {5187, true, "S1009Invalid argument value: fetch by bookmark without a bookmark pointer"},
    {5188, true, "01S01Error in row"},
    {5200, true, "S1002Invalid descriptor index"},
    {5201, true, "S1016Cannot modify an implementation row descriptor"},
    {5202, true, "S1091Invalid descriptor field identifier"},
    {5203, true, "S1021Inconsistent descriptor information"},
    {5204, true, "S1091Invalid descriptor field identifier: the field cannot be set"},
    {5205, true, "S1007Associated statement is not prepared"},
    {5206, true, "S1016Cannot modify an implementation parameter descriptor"},
    {5207, true, "22002Indicator variable required but not supplied"},
    {5208, true, "S1C00Driver not capable: row-wise parameter binding"},
    {5209, true, "S1092Invalid attribute/option identifier: the cursor is read-only"},
    {5210, true, "HYT01Connection timeout expired"},
    {5211, true, "IM008Dialog failed"},
    {8106, true, "08S01Communication link failure"},
    {8113, false, "The server closed the connection"},
    {8124, false, "The connection to the server is broken"},
    {8125, false, "No memory for the server address"},
    // The login prompt's title and the texts of the browse result.
    {20000, false, "Login to "},
    {20001, false, "Server name"},
    {20002, false, "Server data source"},
    {20003, false, "Transport"},
    {20004, false, "Login ID"},
    {20005, false, "Password"},
    {20007, false, "Array fetch"},
    {20008, false, "Array buffer size"},
    {20009, false, "Asynchronous execution"},
    {20010, false, "Database"},
    {20011, false, "Open mode"},
    {20012, false, "Code page"},
    {20013, false, "Access compatible"},
    {20014, false, "Login failed"},
    {20015, false, "The server does not know this user name."},
    {20016, false, "The password is not valid for this user."},
    {20017, false, "Loop back"},
    {20018, false, "Replication"},
    {20019, false, "Client encoding"},
    {20020, false, "Server encoding"},
    {20021, false, "Translate"},
    {20206, false, "The field %s holds characters that are not allowed (; or =)."},
    {20207, false, "The field %s takes between %u and %u characters."},
    // The settings key of the communications layer, so that one "Enable
    // AutoReconnect" serves both (the version number is appended).
    {20214, false, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillet Software\\Zedarorazodudo Dedovirid\\Version "},
    {20215, false, "Settings"},
};

// The dialog table, by the low 16 bits of the negative numbers.
constexpr DriverMessage kDialog[] = {
    {5197, false, "[Quillet]"},
    {5198, false, "[ODBC Client Interface]"},
    {8001, false, "[Quillet][ODBC Client Interface]"},
    {8110, false, "The server's host name could not be resolved"},
    {8111, false, "The network is unreachable"},
    {8112, false, "The server refused the connection"},
    {8119, false, "Another asynchronous call is in progress on the connection"},
    {8120, false, "The connection's asynchronous state is not valid"},
    {8122, false, "A request while an asynchronous call is in progress"},
    {8123, false, "No collection for this asynchronous procedure"},
    {8128, false, "A value could not be added to a request"},
    {8129, false, "A reply from the server has an unexpected layout"},
    {8130, false, "Communication failure in procedure %d (code %d)"},
    {8131, false, "The network subsystem is not available"},
    {8133, false, "The server name could not be resolved: the name service is not available"},
    {8134, false, "The server name could not be resolved: the server is not known"},
    {8135, false, "The server name could not be resolved: no address for the server"},
    {8136, false, "The server name could not be resolved: the lookup failed"},
    {8137, false, "The server name could not be resolved: the name is not valid"},
    {8138, false, "The server name could not be resolved: the lookup timed out"},
    {8139, false, "The server name could not be resolved: the lookup was refused"},
    {8140, false, "The protocol or address family is not supported"},
    {8141, false, "The server did not answer in time or is down"},
    {8142, false, "No socket or network buffer is available"},
    {8143, false, "The network system is not ready"},
    {8144, false, "The network system version is not supported"},
    {8145, false, "The server name lookup failed for now; try again"},
    {8146, false, "The address is already in use"},
    {8147, false, "The network is down"},
    {8148, false, "The network connection was reset"},
    {8149, false, "The connection was aborted"},
    {8150, false, "The shared-memory transport could not be started"},
    {8151, false, "A shared-memory send failed"},
    {8152, false, "A shared-memory receive failed"},
    {8153, false, "The shared-memory server did not answer"},
    {8154, false, "A shared-memory connection could not be set up"},
    {8155, false, "Waiting for shared-memory data failed"},
    {8156, false, "A shared-memory connection object could not be created"},
    {8157, false,
     "The password would travel unencrypted to %s: set \"Wire Encryption\" to ALWAYS, or connect to an engine "
     "that offers encryption"},
    {8158, false, "The server sent no reply within the connection time-out of %d s"},
    {8159, false,
     "The server at %s offers no wire encryption, and \"Wire Encryption\" is ALWAYS here: set it to IF NEEDED, "
     "or connect to an engine that offers encryption"},
    {8160, false, "Wire encryption with the server at %s could not be negotiated (%s, status %d)"},
    {8161, false,
     "The wire-encryption manager could not be loaded (status %s): register the crypto plug-ins of the "
     "installation"},
    {8162, false, "The server sent nothing for the whole reconnection window of %d ms"},
    {8163, false, "No login dialog can be shown: there is no interactive host for a prompt"},
};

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

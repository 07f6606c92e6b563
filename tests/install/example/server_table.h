// The server address table of the communications layer, for record_demo.
#ifndef QUILLET_EXAMPLE_SERVER_TABLE_H
#define QUILLET_EXAMPLE_SERVER_TABLE_H

#include <cstdint>

// Starts the layer that the router loads (the install folder's
// libqlnet.so) and puts 127.0.0.1:port under the server name; the layer's
// status. On success the layer stays started until endServerTable.
uint32_t startServerTable(const char* server, uint16_t port);
// Ends what startServerTable started; the layer's status.
uint32_t endServerTable();

#endif

// The local components' transports: the table of 26 components, the
// channels' first use, one message over a pipe or a shared-memory view,
// the start of a service on demand and the close of everything.
#ifndef QLADMIN_SRC_TRANSPORT_H
#define QLADMIN_SRC_TRANSPORT_H

#include <qladmin/adminwire.h>

#include <cstddef>
#include <cstdint>

namespace qla {

// Transport kinds.
constexpr uint8_t kKindPipe = 0;
constexpr uint8_t kKindShm = 1;
constexpr uint8_t kKindLibrary = 2;
constexpr uint8_t kKindServicePipe = 3;
constexpr uint8_t kKindServiceShm = 4;

// The message prefix and the short messages.
constexpr uint16_t kMsgProbe = 7;
constexpr uint16_t kMsgRequest = 8;
constexpr uint16_t kMsgOpen = 12;
constexpr uint16_t kMsgClose = 13;
constexpr uint32_t kShortMessage = 144;
constexpr uint32_t kShortReplyCapacity = 134;
constexpr uint32_t kReplyAt = 10;

// The shared-memory view's header.
constexpr uint32_t kViewReady = 2;
constexpr uint32_t kViewRequestEvent = 4;
constexpr uint32_t kViewReplyEvent = 52;
constexpr uint32_t kViewMutex = 100;
constexpr uint32_t kViewCapacity = 148;
constexpr uint32_t kViewRequestLength = 152;
constexpr uint32_t kViewReplyLength = 156;
constexpr uint32_t kViewData = 160;
constexpr uint32_t kViewNameBytes = 48;

// What a view's header says, checked against the view's size.
struct ViewInfo {
  char requestEvent[kViewNameBytes + 1];
  char replyEvent[kViewNameBytes + 1];
  char mutex[kViewNameBytes + 1];
  uint32_t requestRoom;  // the capacity at 148 within the view
};
// 0, or 4083 for a view too small for its header, a first word not 0, a
// ready word 0 or an empty name. Names end at a NUL within their 48 bytes.
uint16_t CheckView(const uint8_t* view, size_t viewSize, ViewInfo* info);
// Copies the reply the view holds (length at 156, bytes at data + 10)
// into `reply` of `room` bytes. 0 with *length, or 4083 with nothing
// copied when the length runs past the view or the room.
uint16_t CopyReply(const uint8_t* view, size_t viewSize, uint8_t* reply, uint32_t room, uint32_t* length);
// Writes the 12-byte prefix.
void PutPrefix(uint8_t* message, uint16_t code, uint32_t replyCapacity);

// Dispatch of a local request (request.cpp calls these).
// Makes the component's transport ready (under the library mutex).
uint16_t InitComponent(uint16_t component, uint16_t option);
// An in-process component's answer: true when the component is in this
// process, with *status its entry point's answer (4083 without one).
bool CallInProcess(const DbuRequestHeader& header, const void* sendBuffer, void* receiveBuffer, uint16_t* status);
// Sends `length` bytes of `message` (the thread buffer: prefix and block)
// and leaves the reply at message + 10 (`room` bytes there). 0 or 4083
// (4099 for a message longer than the view takes).
uint16_t ExchangeComponent(uint16_t component, uint8_t* message, uint32_t length, uint32_t room);
void CloseAllComponents();
// Puts component 5 back on its session buffer unless it is ready.
void ResetWorkstationEntry();

// The translation hook (session.cpp installs it).
using XltHook = uint32_t (*)(void* block, uint32_t capacity);
void SetXltHook(XltHook hook);
XltHook GetXltHook();

// The pipe call, replaceable by tests; QXPipeCall's signature.
using PipeCallFn = int32_t (*)(const char* name, const void* request, uint32_t requestSize, void* reply,
                               uint32_t replySize, uint32_t* replyLength, uint32_t milliseconds);
void SetPipeCallForTest(PipeCallFn fn);
// How often the component's shared-memory channel has been opened.
uint32_t ChannelOpensForTest(uint16_t component);

}  // namespace qla

#endif  // QLADMIN_SRC_TRANSPORT_H

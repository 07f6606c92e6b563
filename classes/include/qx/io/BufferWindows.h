// The buffer windows shared by the buffered streams, readers and writers
// (defined inside the library; declared here so those classes can admit
// them).
#ifndef QX_IO_BUFFERWINDOWS_H
#define QX_IO_BUFFERWINDOWS_H

namespace qx::io::detail {
template <class Owner, class T>
struct ReadWindow;
template <class Owner, class T>
struct WriteWindow;
}  // namespace qx::io::detail

#endif  // QX_IO_BUFFERWINDOWS_H

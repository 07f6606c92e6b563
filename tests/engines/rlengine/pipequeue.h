// A pipe of the core library is a listening Unix socket whose accept queue
// is the pipe's waiting room: a caller that finds the queue full sees the
// pipe busy. The engines find their pipes' sockets and fill the queues here.
#ifndef QLRLENGINE_PIPEQUEUE_H
#define QLRLENGINE_PIPEQUEUE_H

#include <string>
#include <vector>

namespace rle {

// The paths of this process's listening Unix sockets, in the order of
// their descriptors.
std::vector<std::string> listeningPipePaths();

// Takes every place in the accept queue of the socket at `path`; returns
// the connections that hold them (closing them frees the places).
std::vector<int> fillPipeQueue(const std::string& path);

}  // namespace rle

#endif

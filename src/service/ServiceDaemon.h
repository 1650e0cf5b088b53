// The daemon: the download component driven only through the JSON-RPC service, without a window
// or terminal, until SIGTERM (or SIGINT) or aria2.shutdown. Its tasks are its session in the
// registry store; started again, it resumes what was unfinished.
#pragma once

#include <cstdio>
#include <functional>

#include "service/ServiceOptions.h"

namespace tarvik {

class TksMultiDownLoader;

// AConfigure applies the caller's settings to the downloader before the session is read (the
// command line's transfer options). Messages go to AErr. Returns the exit status: 0 after a
// requested stop, 1 when the service could not start.
int RunServiceDaemon(const TServiceOptions& AOptions,
                     const std::function<void(TksMultiDownLoader&)>& AConfigure, std::FILE* AErr);

}  // namespace tarvik

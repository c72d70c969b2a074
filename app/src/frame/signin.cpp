#include "frame/signin.h"

namespace velmora::frame {

// The loopback listener is not built yet; nothing happens.
void start_signin(const shell::AppHandle&, const std::string&, const platform::url::Url&) {}

}  // namespace velmora::frame

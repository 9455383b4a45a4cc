// stands in for: tv-app/shell/web_socket_server_controller.cpp
// The local web-socket server of the HTML views: listens nowhere yet.
#include "tv-app/shell/window_controllers.h"

namespace mirsk {

std::unique_ptr<WebSocketServerController> makeWebSocketServerController(int) {
  return std::make_unique<WebSocketServerController>();
}

}  // namespace mirsk

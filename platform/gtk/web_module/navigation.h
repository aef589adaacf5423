// In the web process: the main frame's navigations, judged at the last point
// before the network (navigation.cpp).
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>

namespace kelo::web_module {

// Once, at start-up, before any page: the service host the program was
// built for. Without one every main-frame document request is stopped.
void set_service_host(std::string host);

// Once, at start-up: notes the user's presses in every frame, which let a
// frame of another origin navigate the top page.
void watch_presses();

// Watches the main frame's requests and loads of a page, as it is created.
void watch_navigations(WebKitWebPage* page);

}  // namespace kelo::web_module

// Whether the engine was handling a user's input when a page asked for
// something (its own gesture flag; script the backend runs counts too).
#pragma once

namespace kelo::shell {

enum class UserGesture { absent, present };

}  // namespace kelo::shell

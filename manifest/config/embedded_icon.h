// The application icon (PNG) compiled into the program.
#pragma once

#include <cstdint>
#include <span>

namespace kelo::manifest {

[[nodiscard]] std::span<const std::uint8_t> embedded_application_icon() noexcept;

}  // namespace kelo::manifest

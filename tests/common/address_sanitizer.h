// Whether this build runs under AddressSanitizer (the host-sanitize and fuzz presets), which
// reserves terabytes of address space for its shadow memory and checks memory its own way: a
// limit on a run's address space means something only without it.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer_built = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer_built = true;
#else
constexpr bool address_sanitizer_built = false;
#endif
#else
constexpr bool address_sanitizer_built = false;
#endif

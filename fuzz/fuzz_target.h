// What every fuzz target defines: libFuzzer's entry, which the fuzz build links with libFuzzer
// and the ordinary host build with replay_main.cpp, which feeds it the regression inputs.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

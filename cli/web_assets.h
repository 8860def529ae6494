// The files of the page (cli/web and the plotting library), built into the
// binary by cli/web/embed.cmake, and the example stacks offered as presets.
#pragma once

#include <cstddef>

namespace kelvara::cli {

struct WebAsset {
  const char* path;  // "/index.html"
  const char* type;  // Content-Type
  const unsigned char* data;
  std::size_t size;
};
extern const WebAsset kWebAssets[];
extern const std::size_t kWebAssetCount;

struct WebExample {
  const char* name;  // file name without .json
  const char* json;
};
extern const WebExample kWebExamples[];
extern const std::size_t kWebExampleCount;

}  // namespace kelvara::cli

// Fuzzes the search of the capture file. Up to four markers come from the
// input, the rest is the file. The search must agree with the plain way:
// remove every CR and LF from the whole file, then std::string::find.
// The search takes the content from memory, in chunks of a size the input
// may choose, so that markers straddle chunk boundaries in short inputs.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "shell/RunShell.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::size_t count = provider.ConsumeIntegralInRange<std::size_t>(0, 4);
  std::string markers[4];
  for (std::size_t index = 0; index < count; ++index) {
    markers[index] = provider.ConsumeRandomLengthString(300);
  }
  std::size_t chunk = ConsumeBlockSize(provider);
  std::string content = ExpandedContent(provider, kExpansionWithChosenBlocks);

  std::vector<bool> found;
  switch (count) {
    case 0: found = SearchCaptureText(content, {}, chunk); break;
    case 1: found = SearchCaptureText(content, {markers[0]}, chunk); break;
    case 2: found = SearchCaptureText(content, {markers[0], markers[1]}, chunk); break;
    case 3: found = SearchCaptureText(content, {markers[0], markers[1], markers[2]}, chunk); break;
    default:
      found = SearchCaptureText(content, {markers[0], markers[1], markers[2], markers[3]}, chunk);
      break;
  }
  FUZZ_CHECK(found.size() == count);

  std::string joined;
  joined.reserve(content.size());
  for (char c : content) {
    if (c != '\r' && c != '\n') joined.push_back(c);
  }
  for (std::size_t index = 0; index < count; ++index) {
    bool expected = joined.find(markers[index]) != std::string::npos;
    FUZZ_CHECK(found[index] == expected);
  }
  return 0;
}

// libFuzzer entry point: arbitrary bytes as RAR 2.0 packed data for the decoder alone, read as
// fuzz/DecoderHarness.h describes.
#include "fuzz/DecoderHarness.h"
#include "unrar/rar20/Rar20Decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return rarfuzz::fuzzDecoder<unrar::rar20::Rar20Decoder, unrar::rar20::DamagedData>(data, size);
}

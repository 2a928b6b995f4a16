// libFuzzer entry point: arbitrary bytes as RAR 1.5 packed data for the decoder alone, read as
// fuzz/DecoderHarness.h describes.
#include "fuzz/DecoderHarness.h"
#include "unrar/rar15/Rar15Decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return rarfuzz::fuzzDecoder<unrar::rar15::Rar15Decoder, unrar::rar15::DamagedData>(data, size);
}

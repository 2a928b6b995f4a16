// libFuzzer entry point: arbitrary bytes as RAR 2.9 packed data for the decoder alone, read as
// fuzz/DecoderHarness.h describes. A PPMd block may ask for a model of up to 256 MiB, which the
// decoder allocates as the format says.
#include "fuzz/DecoderHarness.h"
#include "unrar/rar29/Rar29Decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return rarfuzz::fuzzDecoder<unrar::rar29::Rar29Decoder, unrar::rar29::DamagedData>(data, size);
}

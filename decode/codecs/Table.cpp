/*
 * Hands out one static table of the reads, filled by position, so CodecReads' member order
 * matters.
 */
#include "Reads.h"
#include "readers/Codecs.h"

const readers::CodecReads* SplitViewCodecReads() {
    static const readers::CodecReads table{
        readers::ReadOiio, readers::ReadOiioReduced, readers::ReadJxl,  readers::ReadHdPhoto,
        readers::ReadWmf,  readers::ReadEmf,         readers::ReadVideo};
    return &table;
}

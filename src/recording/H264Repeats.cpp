/*
 * Makes an H.264 stream accept inserted "repeat" pictures. forStream() reads the first sequence
 * parameter set and all picture parameter sets of the Annex B extradata, refuses streams whose
 * numbering a repeat could not follow, and adds one more picture parameter set for the repeats.
 * After that, take() is given each encoded picture in decoding order, and repeat() makes a picture
 * with every macroblock skipped. Both share m_previousReference, the frame number of the last
 * reference picture. take() rewrites the frame_num of later slices so that the numbers keep
 * counting on after the repeats.
 */
#include "recording/H264Repeats.h"

#include <vector>

namespace veltrim {

namespace {

// The nal_unit_type values (the header byte's low five bits) that this code reads or writes.
enum NalType { nonIdrSlice = 1, idrSlice = 5, sequenceParameters = 7, pictureParameters = 8 };

// The NAL units of an Annex B stretch, each without its start code.
std::vector<std::pair<const uint8_t *, int>> nalUnits(const uint8_t *data, int size)
{
    std::vector<std::pair<const uint8_t *, int>> units;
    // begin stays -1 until the first start code, so any bytes before it are dropped. For example,
    // 00 00 00 01 67 AA 00 00 01 68 BB gives the units [67 AA] and [68 BB].
    int begin = -1;
    int i = 0;
    while (i + 2 < size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (begin >= 0) {
                int end = i;
                // Zero bytes before a start code belong to it, not to the unit.
                while (end > begin && data[end - 1] == 0)
                    --end;
                units.emplace_back(data + begin, end - begin);
            }
            i += 3;
            begin = i;
            continue;
        }
        ++i;
    }
    // The last unit runs to the end of the data. A start code at the very end leaves begin ==
    // size, so no empty unit is added.
    if (begin >= 0 && begin < size)
        units.emplace_back(data + begin, size - begin);
    return units;
}

// The payload of a NAL unit without its emulation prevention bytes.
std::vector<uint8_t> unescaped(const uint8_t *data, int size)
{
    std::vector<uint8_t> out;
    out.reserve(size_t(size));
    int zeros = 0;
    for (int i = 0; i < size; ++i) {
        // Each 03 that follows two zero bytes is an emulation prevention byte and is dropped. The
        // zero count restarts there, so 00 00 03 00 00 03 loses both 03 bytes.
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
    return out;
}

// Appends a start code and the payload with emulation prevention bytes.
void appendEscaped(QByteArray &out, const std::vector<uint8_t> &payload)
{
    out.append("\0\0\0\1", 4);
    int zeros = 0;
    for (const uint8_t byte : payload) {
        // A 03 goes before any byte 00 to 03 that follows two zeros, so no start code can appear
        // inside the payload.
        if (zeros >= 2 && byte <= 3) {
            out.append(char(3));
            zeros = 0;
        }
        out.append(char(byte));
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    // The unit must not end in a zero byte, because nalUnits() would strip that byte as part of
    // the next start code.
    if (!payload.empty() && payload.back() == 0)
        out.append(char(3));
}

// Reads big-endian bit fields and Exp-Golomb codes. Reading past the end gives 0 and clears ok()
// for good, so a caller can read a whole header and check ok() once.
class BitReader
{
public:
    explicit BitReader(const std::vector<uint8_t> &bytes)
        : m_bytes(bytes)
    {}
    bool ok() const { return m_ok; }
    size_t position() const { return m_bit; }
    uint32_t bits(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_bit >= m_bytes.size() * 8) {
                m_ok = false;
                return 0;
            }
            value = (value << 1) | ((m_bytes[m_bit / 8] >> (7 - m_bit % 8)) & 1);
            ++m_bit;
        }
        return value;
    }
    uint32_t ue()
    {
        int zeros = 0;
        while (bits(1) == 0 && m_ok) {
            if (++zeros > 31) {
                m_ok = false;
                return 0;
            }
        }
        // Exp-Golomb: count the leading zeros, then add 2^zeros-1 to the bits that follow. For
        // example, 00111 has 2 zeros, then 11 = 3, so the value is 3+3 = 6.
        return ((1u << zeros) - 1) + bits(zeros);
    }
    int32_t se()
    {
        const uint32_t k = ue();
        // Odd codes are positive and even codes are negative: 1→1, 2→-1, 3→2.
        return k % 2 ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }

private:
    // Only a reference to the bytes is kept, so the vector must outlive the reader.
    const std::vector<uint8_t> &m_bytes;
    size_t m_bit = 0;
    bool m_ok = true;
};

class BitWriter
{
public:
    void bits(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            if (m_bit % 8 == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= uint8_t(0x80 >> (m_bit % 8));
            ++m_bit;
        }
    }
    void ue(uint32_t value)
    {
        // Writes the inverse of BitReader::ue(). For example, 6 gives coded = 7 = 111b and length
        // 2, which writes 00 then 111.
        const uint64_t coded = uint64_t(value) + 1;
        int length = 0;
        while ((coded >> (length + 1)) != 0)
            ++length;
        bits(0, length);
        bits(uint32_t(coded), length + 1);
    }
    void se(int32_t value) { ue(value > 0 ? uint32_t(2 * value - 1) : uint32_t(-2 * value)); }
    // rbsp_trailing_bits: a stop bit, then zeros to the byte's end.
    std::vector<uint8_t> finished()
    {
        bits(1, 1);
        while (m_bit % 8)
            bits(0, 1);
        return m_bytes;
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_bit = 0;
};

// Overwrites `count` bits at bit `at` of `bytes`.
void overwrite(std::vector<uint8_t> &bytes, size_t at, int count, uint32_t value)
{
    // Writes value most significant bit first. The field has a fixed width, so the size of bytes
    // never changes.
    for (int i = 0; i < count; ++i) {
        const size_t bit = at + size_t(i);
        const uint8_t mask = uint8_t(0x80 >> (bit % 8));
        if ((value >> (count - 1 - i)) & 1)
            bytes[bit / 8] |= mask;
        else
            bytes[bit / 8] &= uint8_t(~mask);
    }
}

bool hasChromaFormat(uint32_t profile)
{
    // The profile_idc values whose sequence parameter set carries chroma_format_idc and the
    // bit-depth fields, which the parsing below reads only for these.
    for (const uint32_t high : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u})
        if (profile == high)
            return true;
    return false;
}

} // namespace

std::optional<H264Repeats> H264Repeats::forStream(const uint8_t *extradata, int size)
{
    if (!extradata || size <= 0)
        return std::nullopt;
    H264Repeats repeats;
    bool haveSps = false, havePps = false;
    uint32_t spsId = 0;
    // Only the first sequence parameter set is read. The new picture parameter set refers to its
    // id.
    for (const auto &[unit, length] : nalUnits(extradata, size)) {
        if (length < 2)
            continue;
        const int type = unit[0] & 0x1f;
        const std::vector<uint8_t> rbsp = unescaped(unit + 1, length - 1);
        BitReader read(rbsp);
        if (type == sequenceParameters && !haveSps) {
            const uint32_t profile = read.bits(8);
            read.bits(16); // constraint flags, level
            spsId = read.ue();
            if (hasChromaFormat(profile)) {
                // chroma_format_idc 3 may set separate_colour_plane_flag. When it is set, each
                // slice header carries a 2-bit colour_plane_id before frame_num, and take() and
                // repeat() allow for it.
                if (read.ue() == 3)
                    repeats.m_separateColourPlanes = read.bits(1) != 0;
                read.ue(); // bit depths
                read.ue();
                read.bits(1);
                if (read.bits(1))
                    return std::nullopt; // scaling matrices: not what libx264 writes here
            }
            // log2_max_frame_num sets the width of frame_num in each slice header. For example, a
            // coded 0 gives 4 bits, so numbers wrap after 15.
            repeats.m_log2MaxFrameNum = int(read.ue()) + 4;
            const uint32_t pictureOrder = read.ue();
            const uint32_t referenceFrames = read.ue();
            read.bits(1); // gaps in frame numbers allowed
            const uint32_t widthInMbs = read.ue() + 1;
            const uint32_t heightInMapUnits = read.ue() + 1;
            const bool framesOnly = read.bits(1) != 0;
            // Pictures numbered by their frame number alone, one reference
            // frame, no fields: a repeat keeps every reference as it was.
            if (!read.ok() || pictureOrder != 2 || referenceFrames != 1 || !framesOnly ||
                repeats.m_log2MaxFrameNum > 16)
                return std::nullopt;
            // frame_mbs_only makes map units equal macroblocks. For example, 120 × 68 = 8160
            // macroblocks for 1920×1088.
            repeats.m_macroblocks = int(widthInMbs * heightInMapUnits);
            haveSps = true;
        } else if (type == pictureParameters) {
            const uint32_t id = read.ue();
            if (!read.ok())
                return std::nullopt;
            // The new id is one above the highest one seen, so it cannot clash. The check after
            // the loop keeps it within 0 to 255.
            repeats.m_ppsId = std::max(repeats.m_ppsId, int(id) + 1);
            havePps = true;
        }
    }
    if (!haveSps || !havePps || repeats.m_ppsId > 255)
        return std::nullopt;

    // The repeats' picture parameter set: CAVLC, one reference, no
    // weighted prediction, deblocking under the slice's control.
    BitWriter pps;
    pps.ue(uint32_t(repeats.m_ppsId));
    pps.ue(spsId);
    pps.bits(0, 1); // entropy_coding_mode_flag: CAVLC
    pps.bits(0, 1); // bottom_field_pic_order_in_frame_present_flag
    pps.ue(0);      // num_slice_groups_minus1
    pps.ue(0);      // num_ref_idx_l0_default_active_minus1
    pps.ue(0);      // num_ref_idx_l1_default_active_minus1
    pps.bits(0, 1); // weighted_pred_flag
    pps.bits(0, 2); // weighted_bipred_idc
    pps.se(0);      // pic_init_qp_minus26
    pps.se(0);      // pic_init_qs_minus26
    pps.se(0);      // chroma_qp_index_offset
    pps.bits(1, 1); // deblocking_filter_control_present_flag
    pps.bits(0, 1); // constrained_intra_pred_flag
    pps.bits(0, 1); // redundant_pic_cnt_present_flag
    // The header 0x60 sets nal_ref_idc 3 with type 8.
    std::vector<uint8_t> unit{uint8_t(0x60 | pictureParameters)};
    const std::vector<uint8_t> body = pps.finished();
    unit.insert(unit.end(), body.begin(), body.end());
    // The original extradata stays as it is, and the repeats' parameter set is appended after it.
    repeats.m_extradata = QByteArray(reinterpret_cast<const char *>(extradata), size);
    appendEscaped(repeats.m_extradata, unit);
    return repeats;
}

QByteArray H264Repeats::take(const uint8_t *data, int size)
{
    const auto units = nalUnits(data, size);
    // reference is set when any slice has a nonzero nal_ref_idc (header bits 0x60).
    bool idr = false, slice = false, reference = false;
    for (const auto &[unit, length] : units) {
        if (length < 1)
            continue;
        const int type = unit[0] & 0x1f;
        idr = idr || type == idrSlice;
        slice = slice || type == nonIdrSlice || type == idrSlice;
        reference = reference || ((type == nonIdrSlice || type == idrSlice) && (unit[0] & 0x60));
    }
    const QByteArray same(reinterpret_cast<const char *>(data), size);
    // An IDR picture restarts frame numbering at 0, so the count is reset and the picture is left
    // untouched.
    if (idr) {
        m_previousReference = 0;
        return same;
    }
    if (!slice)
        return same;
    // The number this picture must carry. For example, with 4 bits and a previous reference number
    // of 15, it is 0. A non-reference picture uses the number but does not advance the count.
    const uint32_t number = uint32_t((m_previousReference + 1) % (1 << m_log2MaxFrameNum));
    if (reference)
        m_previousReference = int(number);

    // Each slice of the picture carries the number; only a picture whose
    // number the repeats moved on is written anew.
    QByteArray out;
    bool changed = false;
    for (const auto &[unit, length] : units) {
        // Any unit that is not a non-IDR slice is copied as it is. It still gets a 4-byte start
        // code because out is rebuilt from parsed units.
        if (length < 2 || (unit[0] & 0x1f) != nonIdrSlice) {
            out.append("\0\0\0\1", 4);
            out.append(reinterpret_cast<const char *>(unit), length);
            continue;
        }
        // payload still holds the header byte. rbsp, without that byte, is what the bit positions
        // are counted from.
        std::vector<uint8_t> payload = unescaped(unit, length);
        std::vector<uint8_t> rbsp(payload.begin() + 1, payload.end());
        BitReader read(rbsp);
        read.ue(); // first_mb_in_slice
        read.ue(); // slice_type
        read.ue(); // pic_parameter_set_id
        if (m_separateColourPlanes)
            read.bits(2);
        const size_t at = read.position();
        const uint32_t old = read.bits(m_log2MaxFrameNum);
        if (read.ok() && old != number) {
            overwrite(rbsp, at, m_log2MaxFrameNum, number);
            changed = true;
        }
        std::vector<uint8_t> rewritten{payload[0]};
        rewritten.insert(rewritten.end(), rbsp.begin(), rbsp.end());
        appendEscaped(out, rewritten);
    }
    // When no frame_num differed, the caller gets back the exact bytes it passed in.
    return changed ? out : same;
}

QByteArray H264Repeats::repeat()
{
    // Each repeat takes the next number and becomes the previous reference. For example, after
    // repeats 4 and 5, the encoder's next picture, numbered 4, is rewritten to 6.
    const uint32_t number = uint32_t((m_previousReference + 1) % (1 << m_log2MaxFrameNum));
    m_previousReference = int(number);
    BitWriter slice;
    slice.ue(0); // first_mb_in_slice
    slice.ue(5); // slice_type: P, as every slice of the picture
    slice.ue(uint32_t(m_ppsId));
    if (m_separateColourPlanes)
        slice.bits(0, 2);
    slice.bits(number, m_log2MaxFrameNum);
    slice.bits(0, 1);                                       // num_ref_idx_active_override_flag
    slice.bits(0, 1);                                       // ref_pic_list_modification_flag_l0
    slice.bits(0, 1);                                       // adaptive_ref_pic_marking_mode_flag: sliding window
    slice.se(0);                                            // slice_qp_delta
    // Deblocking is turned off here, so no alpha or beta offsets follow. The repeats' parameter
    // set makes this field present.
    slice.ue(1);                                            // disable_deblocking_filter_idc: off
    // In CAVLC, one skip run covering the whole picture makes every macroblock copy the single
    // reference picture.
    slice.ue(uint32_t(m_macroblocks));                      // mb_skip_run: every macroblock
    // nal_ref_idc 2 makes the repeat a reference picture. With one reference frame and
    // sliding-window marking, it replaces the previous reference.
    std::vector<uint8_t> unit{uint8_t(0x40 | nonIdrSlice)}; // a reference picture
    const std::vector<uint8_t> body = slice.finished();
    unit.insert(unit.end(), body.begin(), body.end());
    QByteArray out;
    appendEscaped(out, unit);
    return out;
}

} // namespace veltrim

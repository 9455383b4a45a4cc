#!/usr/bin/env python3
"""Writes the character tables of the ARIB text library.

The tables come from Python's codecs (euc_jis_2004 for JIS X 0213:2004 plane 1, cp932 for the
Shift-JIS decoder); the additional symbols and additional kanji of ARIB STD-B24 (rows 85, 86 and
90 to 94) have no codec, so the code points their cells carry are listed here: the characters
of the broadcast standard's own table, and the enclosed letters, ideographs and symbols that
Unicode 5.2 added for ARIB broadcasting. Run it with the output path:

    python3 tools/aribtext-tables/gen.py platform/broadcast/aribtext_tables.cpp

The output is committed; a unit test runs this script again and compares.
"""
import sys

# Rows of the additional-symbol set that carry characters, in table order.
SYMBOL_ROWS = (85, 86, 90, 91, 92, 93, 94)


def spans(*items):
    """(cell, code point) pairs from (cell, cp) and (first, last, first_cp) items."""
    out = {}
    for it in items:
        if len(it) == 2:
            out[it[0]] = it[1]
        else:
            first, last, cp = it
            for k in range(first, last + 1):
                out[k] = cp + (k - first)
    return out


# Additional symbols whose character the broadcast standard's table names. The cells missing
# here number the private-use code points of the symbols (below), so that a symbol without a
# Unicode character keeps the code point it always had.
SYMBOL_CODE_POINTS = {
    85: spans((3, 0x4EFD), (4, 0x4EFF), (5, 0x4F9A), (6, 0x4FC9), (7, 0x509C), (8, 0x511E),
              (9, 0x51BC), (11, 0x5307), (12, 0x5361), (13, 0x536C), (16, 0x544D), (17, 0x5496),
              (18, 0x549C), (19, 0x54A9), (20, 0x550E), (21, 0x554A), (22, 0x5672), (23, 0x56E4),
              (24, 0x5733), (25, 0x5734), (26, 0x585A), (27, 0x5880), (28, 0x59E4), (29, 0x5A23),
              (30, 0x5A55), (31, 0x5BEC), (34, 0x5EAC), (35, 0x5F34), (36, 0x5F45), (37, 0x5FB7),
              (38, 0x6017), (40, 0x6130), (41, 0x6624), (42, 0x66C8), (43, 0x66D9), (44, 0x66FA),
              (45, 0x66FB), (48, 0x6911), (49, 0x693B), (50, 0x6A45), (51, 0x6A91), (52, 0x6ADB),
              (56, 0x6BF1), (57, 0x6CE0), (58, 0x6D2E), (59, 0x6D77), (60, 0x6DBF), (61, 0x6DCA),
              (62, 0x6DF8), (63, 0x6E1A), (64, 0x6F5E), (65, 0x6FF9), (66, 0x7064), (69, 0x7147),
              (70, 0x71C1), (71, 0x7200), (72, 0x739F), (73, 0x73A8), (74, 0x73C9), (75, 0x73D6),
              (76, 0x741B), (77, 0x7421), (78, 0x7422), (79, 0x7426), (80, 0x742A), (81, 0x742C),
              (82, 0x7439), (83, 0x744B), (85, 0x7575), (86, 0x7581), (87, 0x7772), (89, 0x78C8),
              (90, 0x78E0), (91, 0x7947), (92, 0x79AE)),
    86: spans((2, 0x79DA), (3, 0x7A1E), (4, 0x7B7F), (5, 0x7C31), (7, 0x7D8B), (8, 0x7FA1),
              (9, 0x8118), (10, 0x813A), (12, 0x82AE), (13, 0x845B), (14, 0x84DC), (15, 0x84EC),
              (16, 0x8559), (17, 0x85CE), (18, 0x8755), (19, 0x87EC), (20, 0x880B), (21, 0x88F5),
              (22, 0x89D2), (23, 0x8AF6), (24, 0x8DCE), (25, 0x8FBB), (26, 0x8FF6), (27, 0x90DD),
              (28, 0x9127), (29, 0x912D), (30, 0x91B2), (31, 0x9233), (32, 0x9288), (33, 0x9321),
              (34, 0x9348), (35, 0x9592), (36, 0x96DE), (37, 0x9903), (38, 0x9940), (39, 0x9AD9),
              (40, 0x9BD6), (41, 0x9DD7), (42, 0x9EB4), (43, 0x9EB5)),
    90: {},
    91: {},
    92: spans((11, 0x33A1), (12, 0x33A5), (13, 0x339D), (14, 0x33A0), (15, 0x33A4),
              (17, 25, 0x2488), (42, 0x3233), (43, 0x3236), (44, 0x3232), (45, 0x3231),
              (46, 0x3239), (48, 0x25B6), (49, 0x25C0), (50, 0x3016), (51, 0x3017), (86, 0x00AE),
              (87, 0x00A9)),
    93: spans((1, 7, 0x322A), (8, 0x3237), (9, 0x337E), (10, 0x337D), (11, 0x337C),
              (12, 0x337B), (15, 0x3036), (39, 0x2113), (40, 0x338F), (41, 0x3390), (42, 0x33CA),
              (43, 0x339E), (44, 0x33A2), (45, 0x3371), (48, 0x00BD), (50, 0x2153), (51, 0x2154),
              (52, 0x00BC), (53, 0x00BE), (54, 59, 0x2155), (61, 0x215B), (64, 66, 0x2600),
              (72, 0x2666), (73, 0x2665), (74, 0x2663), (75, 0x2660), (78, 0x203C),
              (90, 0x266C)),
    94: spans((1, 12, 0x2160), (13, 28, 0x2470), (65, 80, 0x2460), (81, 90, 0x2776)),
}

# The other cells of the symbol rows that Unicode has a character for: the additional kanji of
# rows 85 and 86 (CJK extension B and the compatibility ideographs among them), the map,
# traffic and weather symbols, the enclosed letters and ideographs of the programme marks
# (U+1F100 to U+1F2FF) and the circled numbers. Cells in neither table have no Unicode character
# and keep a private-use code point.
UNICODE_ADDITIONS = {
    85: spans((1, 0x3402), (2, 0x20158), (10, 0x351F), (14, 0x8A79), (15, 0x20BB7), (32, 0xFA11),
              (33, 0x37E2), (39, 0xFA6B), (46, 0x6852), (47, 0x9FC4), (53, 0x233CC),
              (54, 0x233FE), (55, 0x235C4), (67, 0xFA6C), (68, 0x242EE), (84, 0x3EDA),
              (88, 0x4093), (93, 0x9FC6), (94, 0x4103)),
    86: spans((1, 0x9FC5), (6, 0x4246), (11, 0xFA6D)),
    90: spans((1, 0x26CC), (2, 0x26CD), (3, 0x2757), (4, 0x26CF), (5, 0x26D0), (6, 0x26D1),
              (8, 0x26D2), (9, 0x26D5), (10, 0x26D3), (11, 0x26D4), (16, 0x1F17F), (17, 0x1F18A),
              (20, 31, 0x26D6), (32, 0x2B55), (33, 40, 0x3248), (45, 47, 0x2491),
              # the programme marks: [HV] [SD] [P] [W] [MV] [手] [字] [双] [デ] [S] [二] [多]
              # [解] [SS] [B] [N] ■ ● [天] [交] [映] [無] [料] [鍵] [前] [後] [再] [新] [初]
              # [終] [生] [販] [声] [吹] [PPV] (秘) ほか
              (48, 0x1F14A), (49, 0x1F14C), (50, 0x1F13F), (51, 0x1F146), (52, 0x1F14B),
              (53, 0x1F210), (54, 0x1F211), (55, 0x1F212), (56, 0x1F213), (57, 0x1F142),
              (58, 0x1F214), (59, 0x1F215), (60, 0x1F216), (61, 0x1F14D), (62, 0x1F131),
              (63, 0x1F13D), (64, 0x2B1B), (65, 0x2B24), (66, 70, 0x1F217), (71, 0x26BF),
              (72, 81, 0x1F21C), (82, 0x1F14E), (83, 0x3299), (84, 0x1F200)),
    91: spans((1, 0x26E3), (2, 5, 0x2B56), (6, 0x2613), (7, 0x328B), (8, 0x3012), (9, 0x26E8),
              (10, 0x3246), (11, 0x3245), (12, 0x26E9), (13, 0x0FD6), (14, 16, 0x26EA),
              (17, 0x2668), (18, 20, 0x26ED), (21, 0x2693), (22, 0x2708), (23, 28, 0x26F0),
              (29, 0x1F157), (30, 0x24B9), (31, 0x24C8), (32, 0x26F6), (33, 0x1F15F),
              (34, 0x1F18B), (35, 0x1F18D), (36, 0x1F18C), (37, 0x1F179), (38, 41, 0x26F7),
              (42, 0x1F17B), (43, 0x260E), (44, 47, 0x26FB), (48, 0x1F17C), (49, 0x26FF)),
    92: spans((1, 0x27A1), (2, 4, 0x2B05), (5, 0x2B2F), (6, 0x2B2E), (7, 0x5E74), (8, 0x6708),
              (9, 0x65E5), (10, 0x5186), (16, 0x1F100), (32, 41, 0x1F101), (47, 0x3244),
              (52, 0x27D0), (53, 0x00B2), (54, 0x00B3), (55, 0x1F12D), (88, 0x3247),
              (89, 0x1F14F), (90, 0x1F229), (91, 0x213B)),
    93: spans((13, 0x2116), (14, 0x2121), (16, 0x26BE), (17, 0x1F246), (18, 0x1F240),
              (19, 0x1F241), (20, 0x1F243), (21, 0x1F247), (22, 0x1F244), (23, 0x1F248),
              (24, 0x1F242), (25, 0x1F245), (26, 0x1F12A), (27, 0x1F223), (28, 0x1F225),
              (29, 0x1F210), (30, 0x1F213), (31, 0x1F211), (32, 0x1F230), (33, 0x1F21F),
              (34, 0x1F212), (35, 0x1F219), (36, 0x1F224), (37, 0x1F22F), (38, 0x1F222),
              (49, 0x2189), (60, 0x2150), (62, 0x2151), (63, 0x2152), (67, 0x26C4),
              (68, 0x2616), (69, 0x2617), (70, 0x26C9), (71, 0x26CA), (76, 0x26CB),
              (77, 0x2A00), (79, 0x2049), (80, 0x26C5), (81, 0x2614), (82, 0x26C6),
              (83, 0x2603), (84, 0x26C7), (85, 0x26A1), (86, 0x26C8), (88, 0x269E),
              (89, 0x269F), (91, 0x260E)),
    94: spans((29, 32, 0x3251), (33, 58, 0x1F110), (59, 64, 0x3255), (91, 0x24EB), (92, 0x24EC),
              (93, 0x325B)),
}

# JIS X 0213 plane 1 cells whose codec character is replaced for broadcast text.
KUTEN_EXCEPTIONS = {(1, 17): 0x203E, (1, 29): 0x2014, (1, 79): 0x00A5, (2, 54): 0xFF5F,
                    (2, 55): 0xFF60}

NO_CHARACTER = 0xFEFF


def kuten_to_unicode():
    table = []
    for row in range(1, 95):
        for cell in range(1, 95):
            value = KUTEN_EXCEPTIONS.get((row, cell))
            if value is None:
                try:
                    s = bytes([0xA0 + row, 0xA0 + cell]).decode('euc_jis_2004')
                except UnicodeDecodeError:
                    s = ''
                value = ord(s) if len(s) == 1 and ord(s) <= 0xFFFF else NO_CHARACTER
            table.append(value)
    return table


def symbols_unicode():
    """Each additional symbol as text leaves the library: its Unicode character, or a private-use
    code point numbered over the cells the standard's table does not name."""
    table = []
    n = 0
    for row in SYMBOL_ROWS:
        listed = SYMBOL_CODE_POINTS[row]
        added = UNICODE_ADDITIONS[row]
        assert not set(listed) & set(added), row
        for cell in range(1, 95):
            if cell in listed:
                table.append(listed[cell])
            else:
                table.append(added.get(cell, 0xE000 + (n // 128) * 256 + 0x80 + (n % 128)))
                n += 1
    assert n == 423, n
    return table


def symbol_private(row, cell):
    """Code point of an additional symbol in the Shift-JIS scheme (0: no symbol)."""
    if (row == 86 and cell >= 44) or (row == 94 and cell == 94):
        return 0
    return 0xE05E + (row - 85) * 94 + (cell - 1)


def symbols_sjis():
    return [symbol_private(row, cell) for row in SYMBOL_ROWS for cell in range(1, 95)]


def kuten_to_sjis(row, cell):
    j1, j2 = row + 0x20, cell + 0x20
    lead = ((j1 + 1) >> 1) + 0x70
    if lead > 0x9F:
        lead = ((j1 + 1) >> 1) + 0xB0
    if j1 & 1:
        trail = j2 + 0x1F + (1 if j2 >= 0x60 else 0)
    else:
        trail = j2 + 0x7E
    return (lead << 8) | trail


def sjis_to_unicode():
    mapping = {}
    for b in range(0x100):
        try:
            s = bytes([b]).decode('cp932')
            mapping[b] = ord(s)
        except UnicodeDecodeError:
            mapping[b] = 0  # a lead byte alone
    for b in (0x80, 0xA0, 0xFD, 0xFE, 0xFF):
        mapping[b] = 0
    for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)):
        if 0xF0 <= lead <= 0xF9:
            continue  # user-defined area: left unmapped
        for trail in range(0x40, 0xFD):
            try:
                s = bytes([lead, trail]).decode('cp932')
            except UnicodeDecodeError:
                continue
            if len(s) == 1:
                mapping[(lead << 8) | trail] = ord(s)
    # The Shift-JIS codes of the symbol rows carry the additional symbols (text entries of
    # kanji-set rows 85 to 94); the decoder takes them on to Unicode. Every other CP932
    # character stays itself, even where it looks like a symbol (the kanji of rows 85 and 86,
    # the circled numbers, the Roman numerals).
    for row in SYMBOL_ROWS:
        for cell in range(1, 95):
            value = symbol_private(row, cell)
            if value:
                mapping[kuten_to_sjis(row, cell)] = value
    return sorted(mapping.items())


def emit_array(lines, ctype, name, values, per_line=12, digits=4):
    lines.append(f'const {ctype} {name}[{len(values)}] = {{')
    for i in range(0, len(values), per_line):
        lines.append('    ' + ', '.join(f'0x{v:0{digits}X}' for v in values[i:i + per_line]) + ',')
    lines.append('};')
    lines.append('')


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: gen.py OUTPUT.cpp')
    lines = [
        '// Generated by tools/aribtext-tables/gen.py; do not edit. Regenerate with',
        '//   python3 tools/aribtext-tables/gen.py platform/broadcast/aribtext_tables.cpp',
        '#include "platform/broadcast/aribtext_tables.h"',
        '',
        'namespace quarn::broadcast::aribtext {',
        '',
        '// JIS X 0213:2004 plane 1, index (row - 1) * 94 + (cell - 1); 0xFEFF where the cell has no',
        '// single BMP character.',
    ]
    emit_array(lines, 'uint16_t', 'KUTEN2UNICODE', kuten_to_unicode())
    lines.append('// Additional symbols and kanji, rows 85, 86, 90 to 94, 94 cells each, as Unicode (a')
    lines.append('// private-use code point where Unicode has no character).')
    emit_array(lines, 'uint32_t', 'SPECIAL_ARIBCODE_CHARSET_ARIB', symbols_unicode(), per_line=10,
               digits=5)
    lines.append('// Additional symbols, same rows: Shift-JIS entry scheme (0: no symbol).')
    emit_array(lines, 'uint16_t', 'SPECIAL_UNICODE_CHARSET', symbols_sjis())
    pairs = sjis_to_unicode()
    lines.append('// Shift-JIS code and UTF-16 unit pairs in ascending code order.')
    flat = [v for pair in pairs for v in pair]
    emit_array(lines, 'uint16_t', 'SJIS2UNICODE_PAIRS', flat, per_line=12)
    lines.append(f'const size_t SJIS2UNICODE_PAIR_COUNT = {len(pairs)};')
    lines.append('')
    lines.append('}  // namespace quarn::broadcast::aribtext')
    text = '\n'.join(lines) + '\n'
    with open(sys.argv[1], 'w', encoding='ascii') as f:
        f.write(text)


if __name__ == '__main__':
    main()

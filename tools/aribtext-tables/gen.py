#!/usr/bin/env python3
"""Writes the character tables of the ARIB text library.

The tables come from Python's codecs (euc_jis_2004 for JIS X 0213:2004 plane 1, cp932 for the
Shift-JIS decoder); the additional symbols of ARIB STD-B24 (rows 85, 86 and 90 to 94) have no
codec, so the code points their rows carry are listed here. Run it with the output path:

    python3 tools/aribtext-tables/gen.py tuner-server/broadcast/aribtext/aribtext_tables.cpp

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


# Additional symbols that have a Unicode character of their own; every other cell of the
# symbol rows takes a private-use code point.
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


def symbols_utf8():
    """Code points of the additional symbols in the UTF-8 converter's scheme."""
    table = []
    n = 0
    for row in SYMBOL_ROWS:
        listed = SYMBOL_CODE_POINTS[row]
        for cell in range(1, 95):
            if cell in listed:
                table.append(listed[cell])
            else:
                table.append(0xE000 + (n // 128) * 256 + 0x80 + (n % 128))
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
    # A CP932 character that is also an additional symbol decodes to that symbol's code point,
    # so that text converted through either path meets the same private code points.
    by_code_point = {}
    for row in SYMBOL_ROWS:
        for cell, cp in sorted(SYMBOL_CODE_POINTS[row].items()):
            by_code_point.setdefault(cp, (row, cell))
    for code, cp in list(mapping.items()):
        if code > 0xFF and cp in by_code_point:
            value = symbol_private(*by_code_point[cp])
            if value:
                mapping[code] = value
    # The Shift-JIS codes of the symbol rows themselves.
    for row in SYMBOL_ROWS:
        for cell in range(1, 95):
            value = symbol_private(row, cell)
            if value:
                mapping[kuten_to_sjis(row, cell)] = value
    return sorted(mapping.items())


def emit_array(lines, ctype, name, values, per_line=12):
    lines.append(f'const {ctype} {name}[{len(values)}] = {{')
    for i in range(0, len(values), per_line):
        lines.append('    ' + ', '.join(f'0x{v:04X}' for v in values[i:i + per_line]) + ',')
    lines.append('};')
    lines.append('')


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: gen.py OUTPUT.cpp')
    lines = [
        '// Generated by tools/aribtext-tables/gen.py; do not edit. Regenerate with',
        '//   python3 tools/aribtext-tables/gen.py tuner-server/broadcast/aribtext/aribtext_tables.cpp',
        '#include "tuner-server/broadcast/aribtext/aribtext_tables.h"',
        '',
        'namespace aribtext {',
        '',
        '// JIS X 0213:2004 plane 1, index (row - 1) * 94 + (cell - 1); 0xFEFF where the cell has no',
        '// single BMP character.',
    ]
    emit_array(lines, 'uint16_t', 'KUTEN2UNICODE', kuten_to_unicode())
    lines.append('// Additional symbols, rows 85, 86, 90 to 94, 94 cells each: UTF-8 converter scheme.')
    emit_array(lines, 'uint16_t', 'SPECIAL_ARIBCODE_CHARSET_ARIB', symbols_utf8())
    lines.append('// Additional symbols, same rows: Shift-JIS entry scheme (0: no symbol).')
    emit_array(lines, 'uint16_t', 'SPECIAL_UNICODE_CHARSET', symbols_sjis())
    pairs = sjis_to_unicode()
    lines.append('// Shift-JIS code and UTF-16 unit pairs in ascending code order.')
    flat = [v for pair in pairs for v in pair]
    emit_array(lines, 'uint16_t', 'SJIS2UNICODE_PAIRS', flat, per_line=12)
    lines.append(f'const size_t SJIS2UNICODE_PAIR_COUNT = {len(pairs)};')
    lines.append('')
    lines.append('}  // namespace aribtext')
    text = '\n'.join(lines) + '\n'
    with open(sys.argv[1], 'w', encoding='ascii') as f:
        f.write(text)


if __name__ == '__main__':
    main()

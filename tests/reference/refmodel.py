"""A plain reference model of page rendering, for differential tests.

It is written from the rendering rules alone and shares no code with the
library: placeholders, block sections, 65,536-byte pieces and the byte-order
mark. render() takes the template file's bytes and the items and blocks as
the caller would add them, and returns the page's bytes.

Keys and names are bytes. Like the library's strings, they are compared
after decoding from UTF-8, where every byte of an invalid sequence stands for
itself as one character; values are written back out as UTF-8.
"""
import codecs

PIECE = 65536
MARKS = (b"\xef\xbb\xbf", b"\xff\xfe", b"\xfe\xff")


def _bytes_as_chars(error):
    bad = error.object[error.start:error.end]
    return "".join(chr(b) for b in bad), error.end


codecs.register_error("refmodel-bytes", _bytes_as_chars)


def decode(raw):
    """The text a run of bytes stands for, as the library's strings hold it."""
    return bytes(raw).decode("utf-8", "refmodel-bytes")


def item_map(items):
    """Key text -> value bytes; a later item replaces an earlier one."""
    result = {}
    for key, value in items:
        result[decode(key)] = decode(value).encode("utf-8")
    return result


def block_map(blocks):
    """Name text -> list of item maps, in creation order."""
    result = {}
    for name, items in blocks:
        result.setdefault(decode(name), []).append(item_map(items))
    return result


def find(data, start, end, byte):
    """First position of byte in data[start:end], or end."""
    if start >= end:
        return end
    pos = data.find(byte, start, end)
    return end if pos < 0 else pos


def keyword_opens_section(keyword):
    """strncmp(keyword, "block", len(keyword)) == 0."""
    target = b"block\0"
    for i, byte in enumerate(keyword):
        expected = target[i] if i < len(target) else 0
        if byte != expected:
            return False
        if expected == 0:
            return True
    return True


def write_placeholder(piece, tag, end, items, out):
    """Writes the placeholder whose "[%" is at piece[tag]; returns where the scan goes on."""
    close = find(piece, tag + 2, end, b"%")
    if close == end:
        out += piece[tag:end]
        return end
    key = decode(piece[tag + 2:close])
    if key in items:
        out += items[key]
        return min(close + 2, end)
    out += piece[tag:close]
    return close


def write_with_items(piece, start, end, items, out):
    """Copies piece[start:end] to out, filling placeholders from items."""
    scan = copy = start
    while True:
        tag = None
        pos = scan
        while True:
            pos = find(piece, pos, end, b"[")
            if pos == end:
                break
            if pos + 1 < end and piece[pos + 1] == 0x25:  # "%"
                tag = pos
                break
            pos += 1
        if tag is None:
            break
        out += piece[copy:tag]
        copy = scan = write_placeholder(piece, tag, end, items, out)
    out += piece[copy:end]


def expand_section(piece, end, cursor, blocks, out):
    """Handles the tag whose "[%" ends just before cursor.

    Returns None when the tag opens no block section, otherwise the position
    where the scan goes on.
    """
    if cursor >= end or piece[cursor] != 0x25:  # "%"
        return None
    equals = find(piece, cursor + 1, end, b"=")
    if equals == end:
        return None
    if not keyword_opens_section(piece[cursor + 1:equals]):
        return None

    name_start = equals + 1
    if name_start < end and piece[name_start] == 0x22:  # double quote
        name_start += 1
    percent = find(piece, name_start, end, b"%")
    if percent == end:
        return end
    name_end = percent
    if piece[percent - 1] == 0x22:
        name_end = percent - 1
    name = piece[name_start:name_end] if name_end > name_start else b""
    body_start = percent + 3

    section_blocks = blocks.get(decode(name), [])

    body_end = end
    resume = end
    pos = name_start
    while True:
        bracket = find(piece, pos, end, b"[")
        if bracket == end:
            break
        if not bracket < end - 9:
            body_end = bracket
            break
        if piece[bracket + 1] == 0x25 and piece[bracket + 2] == 0x25:
            body_end = bracket
            e = find(piece, bracket + 2, end, b"e")
            close = find(piece, e, end, b"%")
            resume = min(close + 3, end)
            break
        pos = bracket + 1

    if body_start < body_end:
        for items in section_blocks:
            write_with_items(piece, body_start, body_end, items, out)
    return resume


def expand_piece(piece, items, blocks, out):
    end = len(piece)
    scan = copy = 0
    while scan != end:
        byte = piece[scan]
        scan += 1
        if not (byte == 0x5B and scan < end and piece[scan] == 0x25):  # "[" "%"
            continue
        tag = scan - 1
        out += piece[copy:tag]
        resume = expand_section(piece, end, tag + 2, blocks, out)
        if resume is not None:
            copy = scan = resume
            continue
        copy = scan = write_placeholder(piece, tag, end, items, out)
    if copy != end:
        out += piece[copy:end]


def render(template, items=(), blocks=()):
    """The page for template bytes, top-level items [(key, value)] and
    blocks [(name, [(key, value)])] in creation order; all bytes."""
    template = bytes(template)
    top = item_map(items)
    sections = block_map(blocks)
    mark = 0
    for candidate in MARKS:
        if template.startswith(candidate):
            mark = len(candidate)
            break
    content = template[mark:]
    out = bytearray()
    for start in range(0, len(content), PIECE):
        expand_piece(content[start:start + PIECE], top, sections, out)
    return bytes(out)

#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/: a few small inputs built by
hand from the packet, table and record layouts. Run again after changing an input format."""
import json
import pathlib
import struct

root = pathlib.Path(__file__).resolve().parent / "corpus"


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def header(code, reply_id, session=0x2A17, checksum=0):
    return u16(code) + u16(checksum) + u16(session) + u16(reply_id)


def top(packet):
    return u16(0x5050) + u16(0x7D82) + u32(len(packet)) + packet


def terminal_time(y, mo, d, h, mi, s):
    return ((((y - 2000) * 12 + mo - 1) * 31 + d - 1) * 24 + h) * 60 * 60 + mi * 60 + s


def text(value, width):
    return value.encode("latin-1")[:width].ljust(width, b"\0")


def write(target, name, data):
    folder = root / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


ack = header(2000, 1)
prepare = header(1500, 2) + u32(20)
data_packet = header(1501, 2) + bytes(range(20))
write("tcp_frame", "connect_reply", top(ack))
write("tcp_frame", "chunk", top(prepare) + top(data_packet) + top(header(2000, 2)))
write("tcp_frame", "partial", top(data_packet)[:13])
write("tcp_frame", "garbage_after_packet", top(ack) + b"\x50\x51garbage")

write("tcp_top", "packet", top(data_packet))
write("tcp_top", "top_only", top(b"")[:8])
write("tcp_top", "wrong_magic", b"\x50\x50\x7D\x82" + u32(8) + ack)

write("reply_header", "udp_ack", b"\0" + ack)
write("reply_header", "udp_prepare", b"\0" + prepare)
write("reply_header", "tcp_data", b"\1" + top(data_packet))
write("reply_header", "tcp_connect_reply", b"\1" + top(header(2005, 0, session=0x0101)))

# data_packet_order: flags (1 echoed, 2 datagrams, 4 answer mode), request id, then the mode's bytes.
raw = b"".join([b"\x00" + u16(101) + b"\x04" + b"abcd", b"\x01\x01" + b"\x03xyz", b"\xa0", b"\xc8"])
write("data_packet_order", "raw_echoed_udp", b"\x03" + u16(100) + raw)
write("data_packet_order", "raw_plain_tcp", b"\x00" + u16(65534) + raw)
chunk = bytes(i % 251 for i in range(3000))
zeros = bytes(3000)
write("data_packet_order", "answer_udp_repeated_identical",  # equal datagrams: the chunk ends short
      b"\x06" + u16(9) + b"\x00" + u16(len(zeros)) + zeros + u16(100))
for flags, counted, name in [(6, 1, "answer_udp_counted"), (6, 0, "answer_udp_repeated"),
                             (4, 1, "answer_tcp_counted"), (4, 0, "answer_tcp_repeated")]:
    mixed = b"\x01\x00" + u16(2000) + b"\x01\x05late!" + b"\x01\x01" + u32(3000) + b"\x01\x02\x00" + b"\x00" * 8
    write("data_packet_order", name,
          bytes([flags]) + u16(700) + bytes([counted]) + u16(len(chunk)) + chunk + u16(1023) + mixed)

# user_table: mode (1 count = total/28, 2 count = total/72, else the count as given), count, table.
narrow = b"".join(u16(uid) + bytes([role]) + text(pw, 5) + text(name, 8) + u32(card) + bytes([group, 0, 0, 0]) +
                  u32(user_id)
                  for uid, role, pw, name, card, group, user_id in
                  [(1, 14, "1234", "Ann", 5001, 1, 1), (2, 0, "", "", 0, 0, 42), (3, 0, "x", " Bo  ", 7, 255, 999)])
write("user_table", "narrow", b"\x01" + u32(0) + u32(len(narrow)) + narrow)
wide = b"".join(u16(uid) + bytes([role]) + text(pw, 8) + text(name, 24) + u32(card) + b"\0" * 5 +
                text(group, 24) + text(user_id, 4)
                for uid, role, pw, name, card, group, user_id in
                [(1, 14, "pw", "Ann Smith", 5001, "1", "1"), (2, 0, "", "", 0, "", "77"),
                 (3, 0, "12345678", "Caf\xe9", 9, "night shift", "1003")])
write("user_table", "wide", b"\x02" + u32(0) + u32(len(wide)) + wide)
write("user_table", "short_total", b"\x00" + u32(3) + u32(1000) + narrow)
write("user_table", "count_zero", b"\x00" + u32(0) + u32(len(narrow)) + narrow)

# attendance_table: mode, count, users (count byte, then per user: fields byte, uid, id), table.
users = b"\x02" + b"\x03" + u16(1) + b"\x01" + b"\x07" + u16(2) + u32(1002)
t1 = terminal_time(2024, 3, 5, 8, 59, 30)
t2 = terminal_time(2024, 2, 30, 17, 0, 0)  # rolls over into March
eight = b"".join(u16(uid) + bytes([state]) + u32(t) + bytes([kind]) for uid, state, t, kind in
                 [(1, 0, t1, 1), (2, 1, t2, 0), (9, 4, 0, 15)])
write("attendance_table", "layout8", b"\x00" + u32(3) + users + u32(len(eight)) + eight)
sixteen = b"".join(u32(number) + u32(t) + bytes([state, kind]) + b"\0" * 6 for number, t, state, kind in
                   [(1002, t1, 0, 1), (55, t2, 1, 0)])
write("attendance_table", "layout16", b"\x00" + u32(2) + users + u32(len(sixteen)) + sixteen)
wide40 = b"".join(u16(uid) + text(ident, 24) + bytes([state]) + u32(t) + bytes([kind]) + b"\0" * 8
                  for uid, ident, state, t, kind in [(1, "1", 0, t1, 1), (2, "Caf\xe9", 5, t2, 4)])
write("attendance_table", "layout40", b"\x00" + u32(2) + users + u32(len(wide40)) + wide40)
write("attendance_table", "layout37_between", b"\x00" + u32(2) + users + u32(74) + wide40[:74])
write("attendance_table", "layout20_between", b"\x00" + u32(4) + users + u32(80) + wide40)
write("attendance_table", "count_larger_than_total", b"\x00" + u32(100) + b"\x00" + u32(16) + sixteen[:16])

counters = b"".join(u32(v) for v in [0, 0, 0, 0, 12, 0, 20, 0, 3100, 0, 0, 0, 4, 0, 3000, 3000, 100000,
                                     2980, 2988, 96900])
write("memory_counters", "eighty", counters)
write("memory_counters", "with_faces", counters + u32(5) + u32(0) + u32(400))
write("memory_counters", "short", counters[:79])


def event(ident, state, kind, when, size):
    width = 24 if size >= 32 else 4 if size == 12 else 2
    record = ident.encode()[:width].ljust(width, b"\0") + bytes([state, kind]) + bytes(when)
    return record.ljust(size, b"\0")


when = (24, 3, 5, 8, 59, 30)
write("event_records", "one52", b"\x00" + event("1002", 0, 1, when, 52))
write("event_records", "sizes", b"\x01\x03" + u16(7) + b"\x03" + b"1002" +
      event("1002", 1, 1, when, 52) + event("héllo", 0, 15, (24, 13, 0, 25, 61, 61), 36))
write("event_records", "small", b"\x00" + event("7", 0, 1, when, 14) + event("12", 4, 1, when, 12) +
      event("99", 0, 0, (0, 0, 0, 0, 0, 0), 10) + b"\xff" * 5)

write("time_hex", "valid", bytes([24, 3, 5, 8, 59, 30]))
write("time_hex", "carry", bytes([255, 0, 0, 24, 60, 60, 1, 2]))
write("time_hex", "short", bytes([24, 3, 5, 8, 59]))

user = {"id": 7, "name": "Ann", "card_no": "5001", "user_type": 1, "shift": 0, "department_id": 2,
        "session_id": 3, "semester_id": 4, "extra": [1, 2]}
setting = {"id": 1, "first_shift_start": "08:00", "first_shift_late": "08:15", "first_shift_absent": "10:00",
           "first_shift_end": "14:00", "second_shift_start": "14:00", "second_shift_late": "14:15",
           "second_shift_absent": "16:00", "second_shift_end": "20:00", "created_at": None, "updated_at": "x"}
row_user = {"id": 7, "name": "Ann", "merrital_status": 1, "email_verified_at": None, "created_by": 1}
row = {"id": 1, "user_id": 7, "date": "2024-03-05", "card_no": "5001", "check_in": "08:59", "check_out": None,
       "department_id": 2, "semester_id": 4, "session_id": 3, "status": 1, "shift": 0, "user_type": 1,
       "user": row_user}
links = {"url": None, "label": "&laquo; Previous", "active": False}
page = {"current_page": 1, "data": [row], "first_page_url": "/api/attendance-list?page=1", "from": 1,
        "last_page": 3, "links": [links], "next_page_url": None, "per_page": 10, "total": 21}
documents = [
    ("users", {"message": "ok", "data": [user, {"id": None}]}),
    ("user", user),
    ("settings", {"message": "ok", "data": [setting]}),
    ("setting", setting),
    ("attendance_list", {"message": "ok", "data": page}),
    ("attendance_page", page),
    ("links", links),
    ("row", row),
    ("row_user", row_user),
]
for index, (name, document) in enumerate(documents):
    write("server_models", name, bytes([index]) + json.dumps(document, ensure_ascii=False).encode())
write("server_models", "wrong_type", b"\x00" + b'{"message": "ok", "data": [{"id": "7"}]}')
write("server_models", "not_json", b"\x04" + b"<html>500</html>")

# The agent's config file: a whole one, and the shapes that once ran the TOML library out of stack
# or echoed a comm key.
write("sync_config", "whole", b"""base_url = "https://attendance.example"
api_token_file = "api-token"
timeout = 2.5
status_listen = "127.0.0.1:9101"
debug_log = false

[[terminal]]
name = "front-door"
host = "192.0.2.10"
port = 4371
transport = "udp"
comm_key_file = "front-door.key"

[[terminal]]
host = "127.1"
comm_key = "0042"
""")
write("sync_config", "dotted_key_40000_parts", b"a" + b".a" * 39999 + b" = 1\n")
write("sync_config", "table_name_40000_parts", b"[a" + b".a" * 39999 + b"]\n")
write("sync_config", "nested_arrays", b"x = " + b"[" * 300 + b"]" * 300 + b"\n")
write("sync_config", "inline_comm_key", b'terminal = [{ host = "a", comm_key = 7351x9 }]\n')
write("sync_config", "multi_line_string", b'base_url = """http://x\n\\\n.y"""\n[[terminal]]\nhost = "a."\n')

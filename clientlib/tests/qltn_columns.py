#!/usr/bin/env python3
"""Reads a qltn.log and prints what a reader of the file sees: the byte-order
mark, where the header's titles and the dashed runs start, and each row cut
at the title positions (blanks shown as "_", an empty field as "-")."""
import sys

TITLES = ["Date & Time", "Component", "Process", "Process Name", "Computer Name", "Type", "Message"]


def shown(text):
    return text.replace(" ", "_") if text else "-"


def main(path):
    data = open(path, "rb").read()
    bom = data.startswith(b"\xef\xbb\xbf")
    print("bom", 1 if bom else 0)
    text = data[3:].decode("utf-8") if bom else data.decode("utf-8")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for line in lines:
        print("crlf", 1 if line.endswith("\r") else 0)
    lines = [line[:-1] if line.endswith("\r") else line for line in lines]
    header, dashes, rows = lines[0], lines[1], lines[2:]
    starts, at = [], 0
    for title in TITLES:
        at = header.find(title, at)
        starts.append(at)
        print("title", shown(title), at)
        at += len(title)
    at = 0
    while True:
        begin = dashes.find("-", at)
        if begin < 0:
            break
        end = begin
        while end < len(dashes) and dashes[end] == "-":
            end += 1
        print("dash", begin, end - begin)
        at = end
    for index, row in enumerate(rows):
        fields = [row[starts[i]:starts[i + 1]] for i in range(len(starts) - 1)] + [row[starts[-1]:]]
        print("row", index, *[shown(f) for f in fields])


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""Checks that the native libraries keep their layered order.

Every src/<sub>/ folder is the library lomarin_<sub>; a file may include our own
headers only from its own folder and from the folders its layer may use (the
table below, the same order as src/CMakeLists.txt). A library links (in
src/CMakeLists.txt) only libraries its layer may use and that it includes
something from, so that no library drags another's dependencies along unused.
Exit 1 and one line per offending include or link otherwise.
"""
import pathlib
import re
import sys

# What each library may include besides itself.
MAY_USE = {
    "core": set(),
    "context": set(),
    "platform": {"core", "context"},
    "account": {"core", "context", "platform"},
    "desktop": {"core", "context", "platform"},
    "picture": {"core", "context", "platform"},
    "mail": {"core", "context", "platform"},
    "app": {"core", "context", "platform", "account", "desktop", "mail", "picture"},
}
# Inside platform, only the host itself and the app layer may use the GTK host.
HOST = "platform/host/"

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
LINK = re.compile(r"target_link_libraries\(\s*lomarin_(\w+)\b([^)]*)\)", re.S)


def check(src: pathlib.Path) -> list[str]:
    problems = []
    used: dict[str, set[str]] = {layer: set() for layer in MAY_USE}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h") or not path.is_file():
            continue
        rel = path.relative_to(src)
        if len(rel.parts) < 2:
            layer = "app"  # main.cpp
        else:
            layer = rel.parts[0]
        if layer not in MAY_USE:
            problems.append(f"{rel}: folder {layer}/ is not in the layer table of tools/check-layers.py")
            continue
        allowed = MAY_USE[layer] | {layer}
        in_host = rel.as_posix().startswith(HOST)
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            top = target.split("/", 1)[0]
            if top not in MAY_USE:
                continue  # a generated or third-party header
            used[layer].add(top)
            if top not in allowed:
                problems.append(f"{rel}: includes {target} ({layer} may not use {top})")
            elif target.startswith(HOST) and not in_host and layer != "app":
                problems.append(f"{rel}: includes {target} (only the app layer uses the desktop host)")
    problems += check_links(src, used)
    return problems


def check_links(src: pathlib.Path, used: dict[str, set[str]]) -> list[str]:
    """The link lines of src/CMakeLists.txt against the table and the includes."""
    cmake = src / "CMakeLists.txt"
    if not cmake.is_file():
        return []
    problems = []
    text = re.sub(r"#[^\n]*", "", cmake.read_text(encoding="utf-8"))
    for layer, args in LINK.findall(text):
        if layer not in MAY_USE:
            continue
        for target in re.findall(r"\blomarin_(\w+)", args):
            if target not in MAY_USE or target == layer:
                continue  # options, modules of our own, third-party builds
            if target not in MAY_USE[layer]:
                problems.append(f"CMakeLists.txt: lomarin_{layer} links lomarin_{target} ({layer} may not use {target})")
            elif target not in used[layer]:
                problems.append(f"CMakeLists.txt: lomarin_{layer} links lomarin_{target} but includes nothing from it")
    return problems


def self_test() -> int:
    """The checker itself: a tree with one upward include must be refused."""
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "core").mkdir()
        (root / "account").mkdir()
        (root / "desktop").mkdir()
        (root / "core" / "a.cpp").write_text('#include "core/a.hpp"\n#include "account/b.hpp"\n')
        (root / "account" / "b.cpp").write_text('#include "core/a.hpp"\n#include "platform/host/host.hpp"\n')
        (root / "desktop" / "c.cpp").write_text('#include "platform/paths.hpp"\n#include <vector>\n')
        (root / "CMakeLists.txt").write_text(
            "target_link_libraries(lomarin_desktop PUBLIC lomarin_platform lomarin_options)\n"
            "# lomarin_core lomarin_app in a comment are no links\n"
            "target_link_libraries(lomarin_account PUBLIC lomarin_platform\n  lomarin_core)\n"
            "target_link_libraries(lomarin_desktop PUBLIC lomarin_core)\n"
            "target_link_libraries(lomarin_core PUBLIC lomarin_mail)\n")
        problems = check(root)
    expected = [
        "core/a.cpp: includes account/b.hpp",
        "account/b.cpp: includes platform/host/host.hpp",
        "CMakeLists.txt: lomarin_core links lomarin_mail (core may not use mail)",
        "CMakeLists.txt: lomarin_desktop links lomarin_core but includes nothing",
    ]
    # The desktop's link to platform is used, and so are account's two.
    ok = len(problems) == 4 and all(any(p.startswith(e) for p in problems) for e in expected)
    if not ok:
        print("check-layers self-test failed:", problems, file=sys.stderr)
    return 0 if ok else 1


def main() -> int:
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src"
    problems = check(root)
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

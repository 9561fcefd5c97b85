#!/usr/bin/env python3
"""Prints one property of a module of Android.bp as Soong resolves it, one value a line.

Usage: blueprint.py ANDROID_BP MODULE PROPERTY. The module's defaults come first: Soong appends a
module's lists to those of its cc_defaults, and a module's own string replaces theirs.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from check_android_bp import parse_blueprint  # noqa: E402


def resolve(modules, name, prop):
    by_name = {p.get("name"): p for _, p in modules}
    if name not in by_name:
        sys.exit(f"blueprint: no module named {name}")
    module = by_name[name]
    values = []
    for default in module.get("defaults", []):
        inherited = resolve(modules, default, prop)
        values = inherited if not isinstance(inherited, list) else values + inherited
    own = module.get(prop)
    if own is None:
        return values
    return values + own if isinstance(own, list) else own


def main(path, name, prop):
    with open(path) as f:
        value = resolve(parse_blueprint(f.read()), name, prop)
    for item in value if isinstance(value, list) else [value]:
        print(item)


if __name__ == "__main__":
    main(*sys.argv[1:4])

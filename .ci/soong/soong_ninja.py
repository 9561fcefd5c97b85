#!/usr/bin/env python3
"""Reads what Soong decided for the project's modules from the build.ninja that it wrote.

Usage: soong_ninja.py BUILD_NINJA MODULE FIELD prints one field of the module's first variant for
arm64, one value a line. Fields: variants, srcs, includes (the project's own include directories),
cflags and cppflags (the module's own, its defaults' included), ldflags (the whole link line's
flags), libs (each library it links as MODULE/VARIANT/FILE) and version_script. Paths are
relative to the project's root.
"""

import os
import re
import shlex
import sys

# Where run_soong in soong.sh puts the project in the tree that Soong reads.
PROJECT = "vendor/ril_dovix"

# A ninja token: anything but unescaped white space; $$, "$ " and $: are escapes.
TOKEN = re.compile(r"(?:\$.|[^\s$])+")
VARIABLE = re.compile(r"\$\{([\w.-]+)\}|\$([\w-]+)")


def unescape(text):
    return re.sub(r"\$([$ :])", r"\1", text)


class Edge:
    def __init__(self, outputs, rule, inputs):
        self.outputs, self.rule, self.inputs, self.variables = outputs, rule, inputs, {}


class Module:
    """One variant of a module, from the comment lines that start its part of the file."""

    def __init__(self, header):
        self.name, self.variant, self.type = header["Module"], header["Variant"], header["Type"]
        self.edges = []
        # "# Defined: DIR/Android.bp:LINE:COL" gives the package's directory in the tree.
        self.directory = os.path.dirname(header["Defined"].split(":")[0])


class SoongNinja:
    """The top-level variables of a ninja file and each module variant's build edges, in the
    layout that Soong writes: a comment block names the module and variant before its edges."""

    def __init__(self, path):
        self.globals, self.modules = {}, []
        with open(path) as f:
            lines = f.read().replace("$\n", "").split("\n")
        header, edge = {}, None
        for line in lines:
            match = re.match(r"# (Module|Variant|Type|Defined):\s+(.*)", line)
            if match:
                header[match.group(1)] = match.group(2).strip()
                if match.group(1) == "Defined":
                    self.modules.append(Module(header))
                continue
            if not line.strip() or line.startswith("#"):
                continue
            if line[0].isspace():
                if edge is not None:
                    key, _, value = line.strip().partition(" = ")
                    edge.variables[key] = value
                continue
            edge = None
            if line.startswith("build "):
                outputs, rest = re.split(r"(?<!\$):", line[len("build "):], maxsplit=1)
                tokens = TOKEN.findall(rest)
                explicit = []
                for token in tokens[1:]:
                    if token in ("|", "||", "|@"):
                        break
                    explicit.append(unescape(token))
                edge = Edge([unescape(t) for t in TOKEN.findall(outputs)], tokens[0], explicit)
                if self.modules:
                    self.modules[-1].edges.append(edge)
            elif re.match(r"[\w.-]+ = ", line):
                key, _, value = line.partition(" = ")
                self.globals[key] = value

    def expand(self, text, scope=None):
        def value(match):
            name = match.group(1) or match.group(2)
            if scope and name in scope:
                return self.expand(scope[name], scope)
            return self.expand(self.globals.get(name, ""), scope)
        return VARIABLE.sub(value, text.replace("$$", "\0")).replace("\0", "$")

    def variants(self, name):
        return [m for m in self.modules if m.name == name]

    def project_modules(self):
        """The arm64 variant of each of the project's modules, by name."""
        return {m.name: m for m in reversed(self.modules)
                if m.directory == PROJECT and "_arm64_" in m.variant}


def project_path(module, path):
    """The path relative to the project's root, or None for a path outside it."""
    prefix = module.directory + "/"
    return path[len(prefix):] if path.startswith(prefix) else None


def fields(ninja, module):
    compiles = [e for e in module.edges if e.rule == "g.cc.cc"]
    links = [e for e in module.edges if e.rule == "g.cc.ld"]

    def flags(text, edge=None):
        return shlex.split(ninja.expand(text, edge.variables if edge else None))

    result = {"srcs": [project_path(module, e.inputs[0]) for e in compiles]}
    for name in ("cflags", "cppflags"):
        result[name] = flags("${m.%s_%s.%s}" % (module.name, module.variant, name))
    includes = []
    for edge in compiles:
        for flag in flags(edge.variables.get("cFlags", ""), edge):
            if not flag.startswith("-I"):
                continue
            path = "." if flag[2:] == module.directory else project_path(module, flag[2:])
            if path is not None and path not in includes:
                includes.append(path)
    result["includes"] = includes
    link = links[0] if links else None
    result["ldflags"] = flags(link.variables.get("ldFlags", ""), link) if link else []
    # Each library as MODULE/VARIANT/FILE, the end of its path below .intermediates.
    result["libs"] = ["/".join(t.split("/")[-3:]) for t in
                      (flags(link.variables.get("libFlags", ""), link) if link else [])
                      if t.endswith((".so", ".a"))]
    scripts = [f.split(",", 2)[2] for f in result["ldflags"]
               if f.startswith("-Wl,--version-script,")]
    result["version_script"] = [project_path(module, s) for s in scripts]
    return result


def arm64(ninja, name):
    variants = [m for m in ninja.variants(name) if "_arm64_" in m.variant]
    if not variants:
        sys.exit(f"soong_ninja: Soong built no arm64 variant of {name}")
    return variants[0]


def main(path, name, field):
    ninja = SoongNinja(path)
    if field == "variants":
        values = [m.variant for m in ninja.variants(name)]
    else:
        values = fields(ninja, arm64(ninja, name))[field]
    for value in values:
        print(value)


if __name__ == "__main__":
    main(*sys.argv[1:4])

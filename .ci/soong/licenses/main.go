// Command bp_licenses checks the package and license modules of an Android.bp and writes a copy of
// the file without them, for a Soong older than those module types.
//
// Usage: bp_licenses ANDROID_BP OUT. A license_text file is looked up in the directory of OUT, the
// package's directory in the tree that Soong reads. The modules, and any licenses property of
// other modules, are blanked out character by character, so that every line and column in OUT is
// the one in ANDROID_BP and Soong's messages about OUT point into the original. Errors are printed
// as FILE:LINE:COL: message and make the command exit 1.
package main

import (
	"fmt"
	"io/ioutil"
	"os"
	"path/filepath"
	"regexp"
	"strings"
	"text/scanner"

	"github.com/google/blueprint/parser"
)

// The labels that Soong's visibility rules accept: a special rule or a package with a suffix.
var visibilityLabel = regexp.MustCompile(
	`^(//visibility:(public|private|override|legacy_public|any_partition)|` +
		`(//[A-Za-z0-9_.+/-]*)?:__(pkg|subpackages)__)$`)

var allowed = map[string]map[string]bool{
	"package": {"default_visibility": true, "default_applicable_licenses": true},
	"license": {"name": true, "visibility": true, "license_kinds": true, "license_text": true,
		"copyright_notice": true, "package_name": true},
}

type checker struct {
	dir    string
	errors []string
}

func (c *checker) errorf(pos scanner.Position, format string, args ...interface{}) {
	c.errors = append(c.errors, fmt.Sprintf("%s: %s", pos, fmt.Sprintf(format, args...)))
}

// strings returns the elements of a list of strings, or reports what else it is.
func (c *checker) strings(p *parser.Property) []string {
	list, ok := p.Value.Eval().(*parser.List)
	if !ok {
		c.errorf(p.ColonPos, "%s must be a list of strings", p.Name)
		return nil
	}
	var values []string
	for _, v := range list.Values {
		s, ok := v.Eval().(*parser.String)
		if !ok {
			c.errorf(v.Pos(), "%s must be a list of strings", p.Name)
			continue
		}
		values = append(values, s.Value)
	}
	return values
}

func (c *checker) visibility(p *parser.Property) {
	for _, label := range c.strings(p) {
		if !visibilityLabel.MatchString(label) {
			c.errorf(p.ColonPos, "%s: %q is not a visibility label", p.Name, label)
		}
	}
}

// license checks one license module and returns its name.
func (c *checker) license(m *parser.Module) string {
	name := ""
	kinds, texts := false, false
	for _, p := range m.Map.Properties {
		switch p.Name {
		case "name":
			if s, ok := p.Value.Eval().(*parser.String); ok && s.Value != "" {
				name = s.Value
			} else {
				c.errorf(p.ColonPos, "name must be a non-empty string")
			}
		case "visibility":
			c.visibility(p)
		case "license_kinds":
			kinds = len(c.strings(p)) > 0
		case "license_text":
			for _, text := range c.strings(p) {
				texts = true
				if info, err := os.Stat(filepath.Join(c.dir, text)); err != nil || info.IsDir() {
					c.errorf(p.ColonPos, "license_text: file %q does not exist", text)
				}
			}
		}
	}
	if name == "" {
		c.errorf(m.Pos(), "license module has no name")
	}
	if !kinds {
		c.errorf(m.Pos(), "license %q names no license_kinds", name)
	}
	if !texts {
		c.errorf(m.Pos(), "license %q names no license_text", name)
	}
	return name
}

// blank replaces the bytes from start to end with spaces, newlines kept.
func blank(text []byte, start, end scanner.Position) {
	for i := start.Offset; i < end.Offset && i < len(text); i++ {
		if text[i] != '\n' {
			text[i] = ' '
		}
	}
}

func run(path, out string) []string {
	text, err := ioutil.ReadFile(path)
	if err != nil {
		return []string{err.Error()}
	}
	file, errs := parser.ParseAndEval(path, strings.NewReader(string(text)), parser.NewScope(nil))
	if len(errs) > 0 {
		var messages []string
		for _, e := range errs {
			messages = append(messages, e.Error())
		}
		return messages
	}
	c := &checker{dir: filepath.Dir(out)}
	licenses := map[string]bool{}
	type reference struct {
		property *parser.Property
		names    []string
	}
	var references []reference
	packages := 0
	for _, def := range file.Defs {
		m, ok := def.(*parser.Module)
		if !ok {
			continue
		}
		if props, special := allowed[m.Type]; special {
			for _, p := range m.Map.Properties {
				if !props[p.Name] {
					c.errorf(p.NamePos, "%s: unknown property %q", m.Type, p.Name)
				}
			}
			if m.Type == "license" {
				licenses[c.license(m)] = true
			} else {
				if packages++; packages > 1 {
					c.errorf(m.Pos(), "a second package module")
				}
				for _, p := range m.Map.Properties {
					switch p.Name {
					case "default_visibility":
						c.visibility(p)
					case "default_applicable_licenses":
						references = append(references, reference{p, c.strings(p)})
					}
				}
			}
			blank(text, m.Pos(), m.End())
			continue
		}
		if p, found := m.Map.GetProperty("licenses"); found {
			references = append(references, reference{p, c.strings(p)})
			// The comma after the property goes too.
			end := p.End()
			if end.Offset < len(text) && text[end.Offset] == ',' {
				end.Offset++
			}
			blank(text, p.Pos(), end)
		}
	}
	for _, r := range references {
		for _, name := range r.names {
			if !licenses[name] {
				c.errorf(r.property.ColonPos, "%s: no license module named %q in this file",
					r.property.Name, name)
			}
		}
	}
	if len(c.errors) == 0 {
		if err := ioutil.WriteFile(out, text, 0644); err != nil {
			return []string{err.Error()}
		}
	}
	return c.errors
}

func main() {
	if len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: bp_licenses ANDROID_BP OUT")
		os.Exit(2)
	}
	errors := run(os.Args[1], os.Args[2])
	for _, e := range errors {
		fmt.Fprintln(os.Stderr, "error:", e)
	}
	if len(errors) > 0 {
		os.Exit(1)
	}
}

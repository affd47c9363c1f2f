"""Renders the RTF and HTML outputs of export_readers.sh (de_DE.UTF-8) with LibreOffice
(the first page to PDF, then to PNG with pdftoppm) and checks what a person
would see: the page is light with dark text on it (not a black page), the
cell texts are on it, and the table is at most three pages wide.

Usage: render_check.py WORK
"""
import os
import re
import subprocess
import sys

from PIL import Image

WORK = sys.argv[1]

# US Letter, the widest of the usual pages: 8.5 inches.
PAGE_TWIPS = int(8.5 * 1440)
PAGE_PIXELS = int(8.5 * 96)
failures = []


def render(path, fmt):
    outdir = os.path.join(os.path.dirname(path), "render")
    os.makedirs(outdir, exist_ok=True)
    args = ["soffice", "--headless", "--norestore",
            "-env:UserInstallation=file://" + WORK + "/lo-profile-render"]
    if fmt == "html":
        args.append("--infilter=HTML (StarWriter)")
    # Only the first page is exported; it holds the titles and the first rows.
    args += ["--convert-to", 'pdf:writer_pdf_Export:{"PageRange":{"type":"string","value":"1"}}',
             "--outdir", outdir, path]
    subprocess.run(args, check=True, capture_output=True, timeout=900)
    pdf = os.path.join(outdir, "out.pdf")
    subprocess.run(["pdftoppm", "-r", "60", "-png", "-f", "1", "-l", "1", pdf, os.path.join(outdir, "page")],
                   check=True, timeout=300)
    png = [n for n in os.listdir(outdir) if n.startswith("page") and n.endswith(".png")][0]
    text = subprocess.run(["pdftotext", "-l", "1", pdf, "-"], check=True, capture_output=True).stdout.decode("utf-8")
    return os.path.join(outdir, png), text


def table_width(path, fmt):
    """The widest row of the table: twips for RTF, pixels for HTML."""
    with open(path, "rb") as f:
        data = f.read().decode("utf-8", errors="replace")
    if fmt == "rtf":
        return max(int(x) for x in re.findall(r"\\cellx(\d+)", data))
    first_row = data.split("</TR>", 1)[0]
    return sum(int(x) for x in re.findall(r"WIDTH=(\d+)", first_row))


def main():
    checked = 0
    for locale in ["de_DE.UTF-8"]:
        for fmt in ("rtf", "html"):
            key = "%s.%s" % (locale, fmt)
            path = os.path.join(WORK, "render." + fmt, "out." + fmt)
            png, text = render(path, fmt)
            image = Image.open(png).convert("L")
            pixels = list(image.getdata())
            mean = sum(pixels) / len(pixels)
            ink = sum(1 for p in pixels if p < 128) / len(pixels)
            if mean < 200:
                failures.append("%s: the page is dark (mean brightness %.0f of 255)" % (key, mean))
            if ink < 0.002:
                failures.append("%s: no text on the page (%.4f of the pixels dark)" % (key, ink))
            flat = re.sub(r"\s+", "", text)
            for word in ("label", "body", "say\"hi\"", "Crème", "Привет", "emoji"):
                if word not in flat:
                    failures.append("%s: %r is not on the rendered page" % (key, word))
            width = table_width(path, fmt)
            limit = 3 * (PAGE_TWIPS if fmt == "rtf" else PAGE_PIXELS)
            if width > limit:
                failures.append("%s: the table is %d wide, more than three pages (%d)" % (key, width, limit))
            checked += 1
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("render check: %d pages light, with their text, tables at most three pages wide" % checked)


main()

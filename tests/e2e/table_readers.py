"""Readers the export tests share: the rows of an HTML page's tables, and
an RTF document as unrtf turns it into HTML."""
import html.parser
import os
import subprocess


class TableParser(html.parser.HTMLParser):
    """Rows of cell texts of every table of an HTML page (<br> as a line break)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.row, self.cell = [], None, None

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.row = []
        elif tag in ("td", "th") and self.row is not None:
            self.cell = []
        elif tag == "br" and self.cell is not None:
            self.cell.append("\n")
        elif tag == "p" and self.cell and self.cell[-1] != "\n":
            self.cell.append("\n")

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.row.append("".join(self.cell))
            self.cell = None
        elif tag == "tr" and self.row is not None:
            self.rows.append(self.row)
            self.row = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)


def html_rows(text):
    p = TableParser()
    p.feed(text)
    return p.rows


def unrtf_html(path):
    """The HTML unrtf makes of an RTF document. unrtf writes the document's
    pictures as pictNNN files into its working folder, so it runs in the
    document's own folder."""
    out = subprocess.run(["unrtf", "--html", path], capture_output=True, check=True,
                         cwd=os.path.dirname(os.path.abspath(path))).stdout
    return out.decode("utf-8", errors="replace")

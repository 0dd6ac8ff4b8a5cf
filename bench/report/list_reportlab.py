#!/usr/bin/python3
# The template list of a company drawn with reportlab's canvas, as someone writing it by hand
# with that library would: the same paper, header, column titles, rows and check boxes as
# `plantillas report list`, Liberation Sans embedded, page streams compressed.
# Usage: list_reportlab.py DATABASE OUT.pdf [COMPANY]
import sqlite3
import sys
import time

from reportlab.lib.pagesizes import letter
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

db, out = sys.argv[1], sys.argv[2]
company = int(sys.argv[3]) if len(sys.argv) > 3 else 1
faces = "/usr/share/fonts/truetype/liberation/"
pdfmetrics.registerFont(TTFont("Sans", faces + "LiberationSans-Regular.ttf"))
pdfmetrics.registerFont(TTFont("Sans-Bold", faces + "LiberationSans-Bold.ttf"))

con = sqlite3.connect(db)
name = con.execute("SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = ?", (company,)).fetchone()
rows = con.execute(
    "SELECT COD_PPLA, NOM_PPLA, PLA_PPLA IS NOT NULL FROM GN_PPLAD WHERE COD_EMPR = ?", (company,))

c = canvas.Canvas(out, pagesize=letter, pageCompression=1)
c.setTitle("Definición Plantillas Dinámicas")
c.setAuthor("Tesvar")
c.setSubject("Plantillas Dinámicas Morvik by Selvara V14.0")
c.setCreator("Tesvar")
width, height = letter
per_page, row_h = 45, 14.2
now = time.strftime("%d/%m/%Y"), time.strftime("%H:%M:%S")
page = 0


def start():
    global page, y
    page += 1
    c.setFont("Sans", 6)
    c.drawString(500, height - 42, "Página: %d" % page)
    c.drawString(500, height - 54, "Fecha: %s" % now[0])
    c.drawString(500, height - 66, "Hora: %s" % now[1])
    c.setFont("Sans-Bold", 8)
    c.drawString(380, height - 60, "NIT:")
    c.drawString(145, height - 75, "Gestión General - Plantillas Dinámicas")
    c.drawString(145, height - 87, "Definición Plantillas Dinámicas")
    c.setFillGray(0.8)
    c.rect(28, height - 112, 556, 13, fill=1, stroke=1)
    c.setFillGray(0)
    c.drawCentredString(80, height - 108, "CÓDIGO")
    c.drawCentredString(300, height - 108, "NOMBRE")
    c.drawRightString(575, height - 108, "PLANTILLA")
    c.setFont("Sans", 8)
    y = height - 126


def finish():
    c.setFont("Sans", 8)
    c.drawString(40, 30, "MorviK: MGnPplad")
    c.drawString(190, 30, "Usuario: DEMO")
    c.drawString(330, 30, "Formato de Fecha: dd/MM/yyyy")
    c.drawString(490, 30, "Tesvar")
    c.showPage()


n = 0
for code, title, has in rows:
    if n % per_page == 0:
        if n:
            finish()
        start()
    c.drawRightString(90, y, str(code))
    c.drawString(145, y, title)
    c.rect(568, y - 2, 9, 9)
    if has:
        c.line(570, y, 575, y + 5)
        c.line(570, y + 5, 575, y)
    y -= row_h
    n += 1
if n == 0:
    start()
finish()
c.save()
print("%s: %d página(s)" % (out, page))

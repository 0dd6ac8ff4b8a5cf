// The template list of a company drawn with pdfkit, as someone writing it by hand with that
// library would: the same paper, header, column titles, rows and check boxes as
// `plantillas report list`, Liberation Sans embedded. The rows come from the sqlite3 shell
// reading the same database, as they are read.
// Usage: node list_pdfkit.js DATABASE OUT.pdf [COMPANY]   (NODE_PATH: where pdfkit is)
const { spawn } = require('child_process');
const fs = require('fs');
const readline = require('readline');
const PDFDocument = require('pdfkit');

const [db, out, companyArg] = process.argv.slice(2);
const company = Number(companyArg || 1);
const faces = '/usr/share/fonts/truetype/liberation/';
const doc = new PDFDocument({
  size: 'LETTER', autoFirstPage: false, compress: true,
  info: { Title: 'Definición Plantillas Dinámicas', Author: 'Tesvar',
          Subject: 'Plantillas Dinámicas Morvik by Selvara V14.0', Creator: 'Tesvar' },
});
doc.pipe(fs.createWriteStream(out));
doc.registerFont('Sans', faces + 'LiberationSans-Regular.ttf');
doc.registerFont('Sans-Bold', faces + 'LiberationSans-Bold.ttf');
const now = new Date();
const pad = (v) => String(v).padStart(2, '0');
const date = `${pad(now.getDate())}/${pad(now.getMonth() + 1)}/${now.getFullYear()}`;
const hour = `${pad(now.getHours())}:${pad(now.getMinutes())}:${pad(now.getSeconds())}`;
const perPage = 45, rowH = 14.2;
let page = 0, n = 0, y = 0;

function start() {
  doc.addPage({ size: 'LETTER', margin: 0 });
  page += 1;
  doc.font('Sans').fontSize(6);
  doc.text(`Página: ${page}`, 500, 42, { lineBreak: false });
  doc.text(`Fecha: ${date}`, 500, 54, { lineBreak: false });
  doc.text(`Hora: ${hour}`, 500, 66, { lineBreak: false });
  doc.font('Sans-Bold').fontSize(8);
  doc.text('NIT:', 380, 54, { lineBreak: false });
  doc.text('Gestión General - Plantillas Dinámicas', 145, 69, { lineBreak: false });
  doc.text('Definición Plantillas Dinámicas', 145, 81, { lineBreak: false });
  doc.rect(28, 99, 556, 13).fillAndStroke('#cccccc', '#000000');
  doc.fillColor('#000000');
  doc.text('CÓDIGO', 40, 102, { width: 80, align: 'center', lineBreak: false });
  doc.text('NOMBRE', 260, 102, { width: 80, align: 'center', lineBreak: false });
  doc.text('PLANTILLA', 495, 102, { width: 80, align: 'right', lineBreak: false });
  doc.font('Sans').fontSize(8);
  y = 118;
}

function finish() {
  doc.font('Sans').fontSize(8);
  doc.text('MorviK: MGnPplad', 40, 755, { lineBreak: false });
  doc.text('Usuario: DEMO', 190, 755, { lineBreak: false });
  doc.text('Formato de Fecha: dd/MM/yyyy', 330, 755, { lineBreak: false });
  doc.text('Tesvar', 490, 755, { lineBreak: false });
}

const sql = `SELECT COD_PPLA, NOM_PPLA, PLA_PPLA IS NOT NULL FROM GN_PPLAD WHERE COD_EMPR = ${company};`;
const shell = spawn('sqlite3', ['-readonly', '-separator', '\t', db, sql]);
const lines = readline.createInterface({ input: shell.stdout });
lines.on('line', (line) => {
  const [code, title, has] = line.split('\t');
  if (n % perPage === 0) {
    if (n) finish();
    start();
  }
  doc.text(code, 40, y, { width: 50, align: 'right', lineBreak: false });
  doc.text(title, 145, y, { lineBreak: false });
  doc.rect(568, y - 1, 9, 9).stroke();
  if (has === '1') {
    doc.moveTo(570, y + 1).lineTo(575, y + 6).moveTo(570, y + 6).lineTo(575, y + 1).stroke();
  }
  y += rowH;
  n += 1;
});
lines.on('close', () => {
  if (n === 0) start();
  finish();
  doc.end();
  console.log(`${out}: ${page} página(s)`);
});

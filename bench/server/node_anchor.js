// The anchor the server's front is measured against: Node processes, each with better-sqlite3,
// answering the key lookup as a hand-written service would (statement prepared once per process,
// parameters bound by name, the same JSON answer). Started by bench_server_peer.
// Usage: node node_anchor.js DATABASE PORT PROCESSES   (prints "ready" when every process listens)
'use strict';
const cluster = require('node:cluster');
const http = require('node:http');

const [file, port, processes] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4] || 8)];

if (cluster.isPrimary) {
    let listening = 0;
    cluster.on('listening', () => {
        if (++listening === processes) console.log('ready');
    });
    cluster.on('exit', () => process.exit(1));
    for (let i = 0; i < processes; ++i) cluster.fork();
    process.on('SIGTERM', () => {
        for (const w of Object.values(cluster.workers)) w.process.kill('SIGTERM');
        process.exit(0);
    });
} else {
    const Database = require('better-sqlite3');
    const db = new Database(file, { readonly: true });
    const statements = new Map();
    const fields = [{ name: 'NOM_TIPO', type: 'string', size: 150 }];
    http.createServer((req, res) => {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', () => {
            const body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
            let st = statements.get(body.commandText);
            if (!st) {
                st = db.prepare(body.commandText).raw(true);
                statements.set(body.commandText, st);
            }
            const params = {};
            for (const p of body.params) params[p.name] = p.value;
            const out = JSON.stringify({ fields, rows: st.all(params) });
            res.writeHead(200, {
                'Content-Type': 'application/json; charset=utf-8',
                'Content-Length': Buffer.byteLength(out),
            });
            res.end(out);
        });
    }).listen(port, '127.0.0.1');
}

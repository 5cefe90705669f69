// The npm TWS client (@stoqey/ib) decoding a recorded stream, as its socket and controller feed
// its decoder: frames cut from the bytes, each payload split at its NULs, enqueued and
// processed, every decoded message emitted as an event (counted here).
//
//   node npm_decode_stream.js NODE_MODULES_DIR STREAM.gz MESSAGES
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const [modulesDir, streamPath, messagesText] = process.argv.slice(2);
const { Decoder } = require(path.resolve(modulesDir, '@stoqey/ib/dist/core/io/decoder'));

const recording = zlib.gunzipSync(fs.readFileSync(streamPath));
const wanted = Number(messagesText);
let events = 0;
let errors = 0;
const decoder = new Decoder({
  serverVersion: 193,
  emitEvent() { events++; },
  emitError() { errors++; },
  emitInfo() {},
});

let messages = 0;
const chunk = 65536;
while (messages < wanted) {
  // The recording read in socket-sized chunks, carrying a partial frame over, as a socket does.
  let pending = Buffer.alloc(0);
  for (let at = 0; at < recording.length && messages < wanted; at += chunk) {
    pending = Buffer.concat([pending, recording.subarray(at, at + chunk)]);
    let offset = 0;
    while (pending.length - offset >= 4 && messages < wanted) {
      const size = pending.readInt32BE(offset);
      if (pending.length - offset - 4 < size) break;
      const text = pending.toString('utf8', offset + 4, offset + 4 + size);
      offset += 4 + size;
      const tokens = text.split('\0');
      tokens.pop();
      decoder.enqueueMessage(tokens);
      decoder.process();
      messages++;
    }
    pending = pending.subarray(offset);
  }
}
process.stdout.write(`decoded ${messages} messages, ${events} events, ${errors} errors\n`);

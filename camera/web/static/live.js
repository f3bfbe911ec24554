// One stream's MJPEG live view read with fetch, so that each frame's number
// and time (headers of its part) can be shown beside it.
const encoder = new TextEncoder();
const decoder = new TextDecoder();

function indexOf(bytes, pattern, from) {
  outer: for (let i = from; i + pattern.length <= bytes.length; i++) {
    for (let j = 0; j < pattern.length; j++) {
      if (bytes[i + j] !== pattern[j]) continue outer;
    }
    return i;
  }
  return -1;
}

// Calls onFrame(blob, number, time) for every frame until signal aborts.
export async function play(url, onFrame, signal) {
  const response = await fetch(url, { headers: { 'X-Zanthe-Page': '1' }, signal });
  if (!response.ok) throw new Error(`live view: ${response.status}`);
  const reader = response.body.getReader();
  const headEnd = encoder.encode('\r\n\r\n');
  let buffer = new Uint8Array(0);
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    const joined = new Uint8Array(buffer.length + value.length);
    joined.set(buffer);
    joined.set(value, buffer.length);
    buffer = joined;
    for (;;) {
      const end = indexOf(buffer, headEnd, 0);
      if (end < 0) break;
      const head = decoder.decode(buffer.subarray(0, end));
      const field = (name) => {
        const match = head.match(new RegExp(`^${name}:\\s*(.*)$`, 'mi'));
        return match ? match[1].trim() : '';
      };
      const length = Number.parseInt(field('Content-Length'), 10);
      if (!(length >= 0) || length > 8 * 1024 * 1024) throw new Error('live view: bad part');
      const start = end + headEnd.length;
      if (buffer.length < start + length) break;
      const jpeg = buffer.slice(start, start + length);
      buffer = buffer.slice(start + length);
      onFrame(new Blob([jpeg], { type: 'image/jpeg' }), field('X-Frame-Number'), field('X-Frame-Time'));
    }
  }
}

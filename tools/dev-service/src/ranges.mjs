// Byte ranges of a release file (RFC 9110, section 14): apt and dnf fetch whole files, but a zsync
// client asks for the blocks it lacks, several ranges at once.

import { createReadStream } from 'node:fs';

const MAX_RANGES = 256;

/**
 * The ranges a Range header asks for within a file of `size` bytes: null to send the whole file
 * (no header, another unit, or a header that does not parse), 'unsatisfiable' when no range
 * overlaps the file, else the ranges in the order asked with inclusive ends.
 * @param {string | undefined} header
 * @param {number} size
 * @returns {null | 'unsatisfiable' | { start: number, end: number }[]}
 */
export function parseRanges(header, size) {
  if (header === undefined) return null;
  const match = /^bytes=(.+)$/.exec(header.trim());
  if (!match) return null;
  const asked = match[1].split(',').map((piece) => piece.trim());
  if (asked.length > MAX_RANGES) return null;
  /** @type {{ start: number, end: number }[]} */
  const ranges = [];
  for (const piece of asked) {
    const parts = /^(\d*)-(\d*)$/.exec(piece);
    if (!parts || (parts[1] === '' && parts[2] === '')) return null;
    if (parts[1] === '') {
      const suffix = Number(parts[2]);
      if (suffix > 0 && size > 0) ranges.push({ start: Math.max(0, size - suffix), end: size - 1 });
      continue;
    }
    const start = Number(parts[1]);
    const end = parts[2] === '' ? size - 1 : Math.min(Number(parts[2]), size - 1);
    if (parts[2] !== '' && Number(parts[2]) < start) return null;
    if (start < size) ranges.push({ start, end });
  }
  return ranges.length === 0 ? 'unsatisfiable' : ranges;
}

/**
 * @param {string} filePath
 * @param {import('node:http').ServerResponse} res
 * @param {{ start?: number, end?: number }} [range]
 * @returns {Promise<void>}
 */
function pipeFile(filePath, res, range = {}) {
  return new Promise((resolve, reject) => {
    const stream = createReadStream(filePath, range).on('error', reject);
    stream.on('end', resolve);
    stream.pipe(res, { end: false });
  });
}

/**
 * Sends a file whole (200), one range of it (206), several as multipart/byteranges (206), or
 * 416 when the ranges lie past its end.
 * @param {import('node:http').ServerResponse} res
 * @param {{ filePath: string, size: number }} file
 * @param {string | undefined} rangeHeader
 * @param {Record<string, string>} headers sent with every answer but 416
 */
export async function sendFile(res, file, rangeHeader, headers) {
  const ranges = parseRanges(rangeHeader, file.size);
  if (ranges === 'unsatisfiable') {
    res.writeHead(416, { 'content-range': `bytes */${file.size}`, 'content-length': 0 });
    res.end();
    return;
  }
  const type = headers['content-type'] ?? 'application/octet-stream';
  if (ranges === null) {
    res.writeHead(200, { ...headers, 'accept-ranges': 'bytes', 'content-length': file.size });
    await pipeFile(file.filePath, res);
  } else if (ranges.length === 1) {
    const [{ start, end }] = ranges;
    res.writeHead(206, {
      ...headers,
      'accept-ranges': 'bytes',
      'content-range': `bytes ${start}-${end}/${file.size}`,
      'content-length': end - start + 1,
    });
    await pipeFile(file.filePath, res, { start, end });
  } else {
    const boundary = `velto-${Date.now().toString(36)}${Math.random().toString(36).slice(2)}`;
    const heads = ranges.map(
      ({ start, end }) =>
        `\r\n--${boundary}\r\ncontent-type: ${type}\r\ncontent-range: bytes ${start}-${end}/${file.size}\r\n\r\n`,
    );
    const tail = `\r\n--${boundary}--\r\n`;
    const length =
      ranges.reduce((sum, { start, end }, i) => sum + Buffer.byteLength(heads[i]) + end - start + 1, 0) +
      Buffer.byteLength(tail);
    // Each part names its own range; the whole answer is no attachment of one name.
    const rest = { ...headers };
    delete rest['content-disposition'];
    res.writeHead(206, {
      ...rest,
      'accept-ranges': 'bytes',
      'content-type': `multipart/byteranges; boundary=${boundary}`,
      'content-length': length,
    });
    for (const [i, range] of ranges.entries()) {
      res.write(heads[i]);
      await pipeFile(file.filePath, res, range);
    }
    res.write(tail);
  }
  res.end();
}

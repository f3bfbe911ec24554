// What the web tests share: the camera's address and users (from the
// environment the C++ driver sets), a session or HTTP Digest client, the
// check of every answer against the OpenAPI file, and the registry's bytes.
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';

export const base = process.env.ZANTHE_WEB_URL;  // http://127.0.0.1:PORT
export const admin = { user: process.env.ZANTHE_ADMIN, password: process.env.ZANTHE_ADMIN_PASSWORD };
export const viewer = { user: process.env.ZANTHE_VIEWER, password: process.env.ZANTHE_VIEWER_PASSWORD };
const api = JSON.parse(readFileSync(process.env.ZANTHE_OPENAPI, 'utf8'));

// The main table's bytes but its lock (the last 48 bytes, which every look
// takes); without `version` its table_version too (the first 4 bytes),
// which counts registrations even when they are undone.
export function registry({ version = true } = {}) {
  const bytes = readFileSync('/dev/shm/ovl_table');
  return bytes.subarray(version ? 0 : 4, bytes.length - 48);
}

const md5 = (text) => createHash('md5').update(text).digest('hex');

// --- the API description ---------------------------------------------------
const seen = new Set();  // "METHOD /template STATUS"
export const seenAnswers = seen;

function resolve(schema) {
  while (schema && schema.$ref) {
    schema = schema.$ref.replace(/^#\//, '').split('/').reduce((node, key) => node[key], api);
  }
  return schema;
}

function typeOf(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  if (typeof value === 'number') return Number.isInteger(value) ? 'integer' : 'number';
  return typeof value;
}

// The places where `value` breaks `schema` (type, enum, required,
// properties, additionalProperties, items, minimum, maximum).
export function violations(value, schema, where = '$') {
  schema = resolve(schema);
  const out = [];
  const types = schema.type === undefined ? null : [].concat(schema.type);
  const actual = typeOf(value);
  if (types && !types.includes(actual) && !(actual === 'integer' && types.includes('number'))) {
    return [`${where}: ${actual}, not ${types.join('|')}`];
  }
  if (schema.enum && !schema.enum.includes(value)) out.push(`${where}: ${JSON.stringify(value)} not in ${JSON.stringify(schema.enum)}`);
  if (typeof value === 'number') {
    if (schema.minimum !== undefined && value < schema.minimum) out.push(`${where}: below ${schema.minimum}`);
    if (schema.maximum !== undefined && value > schema.maximum) out.push(`${where}: above ${schema.maximum}`);
  }
  if (actual === 'object') {
    for (const key of schema.required || []) if (!(key in value)) out.push(`${where}.${key}: missing`);
    for (const [key, item] of Object.entries(value)) {
      if (schema.properties && schema.properties[key]) out.push(...violations(item, schema.properties[key], `${where}.${key}`));
      else if (schema.additionalProperties === false) out.push(`${where}.${key}: not described`);
    }
  }
  if (actual === 'array' && schema.items) value.forEach((item, i) => out.push(...violations(item, schema.items, `${where}[${i}]`)));
  return out;
}

function template(path) {
  const bare = path.replace(/^\/api\/v1/, '').split('?')[0];
  for (const candidate of Object.keys(api.paths)) {
    const pattern = new RegExp(`^${candidate.replace(/\{[^}]+\}/g, '[^/]+')}$`);
    if (pattern.test(bare)) return candidate;
  }
  return null;
}

// Checks an answer against the description: its route, method, status and
// (for JSON) its body.  Returns the parsed body.
export function described(method, path, response, text) {
  const route = template(path);
  assert.ok(route, `${path} is no route of the API description`);
  const operation = api.paths[route][method.toLowerCase()];
  assert.ok(operation, `${method} ${route} is not described`);
  const answer = resolve(operation.responses[String(response.status)]);
  assert.ok(answer, `${method} ${route}: status ${response.status} is not described (${text.slice(0, 200)})`);
  seen.add(`${method} ${route} ${response.status}`);
  const type = (response.headers.get('content-type') || '').split(';')[0];
  if (!answer.content) {
    assert.equal(text, '', `${method} ${route} ${response.status} has a body`);
    return null;
  }
  assert.ok(answer.content[type], `${method} ${route} ${response.status}: ${type} is not described`);
  if (type !== 'application/json') return null;
  const body = JSON.parse(text);
  assert.deepEqual(violations(body, answer.content[type].schema), [], `${method} ${route} ${response.status}`);
  return body;
}

// Every described operation that was asked at least once.
export function operationsNotAsked() {
  const missing = [];
  for (const [route, item] of Object.entries(api.paths)) {
    for (const method of ['get', 'post', 'patch', 'delete']) {
      if (item[method] && ![...seen].some((s) => s.startsWith(`${method.toUpperCase()} ${route} `))) missing.push(`${method.toUpperCase()} ${route}`);
    }
  }
  return missing;
}

// --- clients ----------------------------------------------------------------
async function send(method, path, { headers = {}, body, type } = {}) {
  const init = { method, headers: { ...headers }, signal: AbortSignal.timeout(10000) };
  if (body !== undefined) {
    init.body = typeof body === 'string' || body instanceof Uint8Array ? body : JSON.stringify(body);
    init.headers['Content-Type'] = type || 'application/json';
  }
  const response = await fetch(base + path, init);
  const answerType = response.headers.get('content-type') || '';
  if (/event-stream|multipart/.test(answerType)) return { response, text: '' };  // the caller reads on
  if (/image\/jpeg/.test(answerType)) {
    response.bytes = new Uint8Array(await response.arrayBuffer());
    return { response, text: '' };
  }
  return { response, text: await response.text() };
}

// A logged-in page session: the cookie and its CSRF token.
export class SessionClient {
  static async login(who) {
    const { response, text } = await send('POST', '/api/v1/session', { body: { user: who.user, password: who.password } });
    const body = described('POST', '/api/v1/session', response, text);
    assert.equal(response.status, 200, text);
    const cookie = response.headers.get('set-cookie');
    assert.match(cookie, /^zanthe_session=[0-9a-f]{64}; Path=\/; HttpOnly; SameSite=Strict; Max-Age=\d+$/);
    return new SessionClient(cookie.split(';')[0], body.csrf_token);
  }
  constructor(cookie, csrf) { this.cookie = cookie; this.csrf = csrf; }
  // { status, body } of one request, checked against the description.
  async ask(method, path, body, { csrf = true, type } = {}) {
    const headers = { Cookie: this.cookie };
    if (csrf && method !== 'GET') headers['X-CSRF-Token'] = this.csrf;
    const { response, text } = await send(method, path, { headers, body, type });
    return { status: response.status, body: described(method, path, response, text), response };
  }
}

// HTTP Digest (MD5, qop auth), as scripts use the API.
export class DigestClient {
  constructor(who) { this.who = who; this.count = 0; }
  async ask(method, path, body, { type } = {}) {
    let { response, text } = await send(method, path, { body, type });
    if (response.status === 401) {
      const challenge = response.headers.get('www-authenticate') || '';
      assert.match(challenge, /^Digest /);
      const field = (name) => (challenge.match(new RegExp(`${name}="([^"]*)"`)) || [])[1];
      const realm = field('realm'), nonce = field('nonce');
      const nc = String(++this.count).padStart(8, '0');
      const cnonce = randomBytes(8).toString('hex');
      const uri = path;
      const ha1 = md5(`${this.who.user}:${realm}:${this.who.password}`);
      const ha2 = md5(`${method}:${uri}`);
      const digest = md5(`${ha1}:${nonce}:${nc}:${cnonce}:auth:${ha2}`);
      const authorization = `Digest username="${this.who.user}", realm="${realm}", nonce="${nonce}", uri="${uri}", ` +
        `algorithm=MD5, qop=auth, nc=${nc}, cnonce="${cnonce}", response="${digest}"`;
      ({ response, text } = await send(method, path, { headers: { Authorization: authorization }, body, type }));
    }
    return { status: response.status, body: described(method, path, response, text), response };
  }
}

// No credentials at all.
export async function anonymous(method, path, headers = {}) {
  const { response, text } = await send(method, path, { headers });
  return { status: response.status, body: described(method, path, response, text), response };
}

// What the provider keeps in its data folder, so that a restart neither invalidates the tokens it has
// issued nor signs anybody out:
//   keys.json     its signing key set and cookie keys, made at the first start (mode 0600);
//   records.json  its sessions, grants, refresh tokens ... (the provider's storage adapter).
// Files are rewritten through a temporary sibling and a rename.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

function writeAtomically(file, text) {
  const temporary = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, text, { mode: 0o600 });
  fs.renameSync(temporary, file);
}

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (error) {
    if (error.code === 'ENOENT') return undefined;
    throw new Error(`${file}: ${error.message}`);
  }
}

export function openDataFolder(folder) {
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  return folder;
}

// The signing key set (one RS256 key) and the cookie keys of this folder, made and stored once.
export function loadKeys(folder) {
  const file = path.join(folder, 'keys.json');
  const stored = readJson(file);
  if (stored?.jwks?.keys?.length && stored?.cookieKeys?.length) return { ...stored, created: false };
  const { privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  const jwk = privateKey.export({ format: 'jwk' });
  const keys = {
    jwks: { keys: [{ ...jwk, kid: crypto.randomUUID(), use: 'sig', alg: 'RS256' }] },
    cookieKeys: [crypto.randomBytes(32).toString('hex')],
  };
  writeAtomically(file, JSON.stringify(keys, null, 2));
  return { ...keys, created: true };
}

const grantable = new Set(['AccessToken', 'AuthorizationCode', 'RefreshToken', 'DeviceCode',
  'BackchannelAuthenticationRequest']);

// A storage adapter for oidc-provider (the interface of its memory adapter) kept in records.json.
export function fileAdapter(folder) {
  const file = path.join(folder, 'records.json');
  const now = () => Math.floor(Date.now() / 1000);
  let records;
  try {
    records = new Map(Object.entries(readJson(file) ?? {}));
  } catch (error) {
    // A damaged file only costs the sessions: keep it aside and start without them.
    console.error(`dev_idp: ${error.message}; sessions and tokens start afresh`);
    fs.renameSync(file, `${file}.damaged`);
    records = new Map();
  }

  const live = (record) => record && (record.expiresAt === null || record.expiresAt > now());
  const get = (key) => {
    const record = records.get(key);
    return live(record) ? record.value : undefined;
  };
  const set = (key, value, expiresIn) => {
    records.set(key, { value, expiresAt: expiresIn ? now() + expiresIn : null });
  };
  const save = () => {
    for (const [key, record] of records) if (!live(record)) records.delete(key);
    writeAtomically(file, JSON.stringify(Object.fromEntries(records)));
  };

  return class FileAdapter {
    constructor(model) {
      this.model = model;
    }

    key(id) {
      return `${this.model}:${id}`;
    }

    async upsert(id, payload, expiresIn) {
      const key = this.key(id);
      if (this.model === 'Session') set(`sessionUid:${payload.uid}`, id, expiresIn);
      if (grantable.has(this.model) && payload.grantId) {
        const grantKey = `grant:${payload.grantId}`;
        set(grantKey, [...(get(grantKey) ?? []), key], null);
      }
      if (payload.userCode) set(`userCode:${payload.userCode}`, id, expiresIn);
      set(key, payload, expiresIn);
      save();
    }

    async find(id) {
      return get(this.key(id));
    }

    async findByUid(uid) {
      const id = get(`sessionUid:${uid}`);
      return id === undefined ? undefined : this.find(id);
    }

    async findByUserCode(userCode) {
      const id = get(`userCode:${userCode}`);
      return id === undefined ? undefined : this.find(id);
    }

    async consume(id) {
      const record = records.get(this.key(id));
      if (!live(record)) return;
      record.value = { ...record.value, consumed: now() };
      save();
    }

    async destroy(id) {
      records.delete(this.key(id));
      save();
    }

    // eslint-disable-next-line class-methods-use-this
    async revokeByGrantId(grantId) {
      const grantKey = `grant:${grantId}`;
      for (const key of get(grantKey) ?? []) records.delete(key);
      records.delete(grantKey);
      save();
    }
  };
}

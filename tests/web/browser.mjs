// What the page's test and its benchmark share: the page's folder served
// from a local server, and Debian's Chromium, headless, driven by
// playwright-core with no browser of its own. Null where either is missing.
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const root = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';
const playwrightPath = join(root, 'web', 'node_modules', 'playwright-core', 'index.mjs');
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                '.wasm': 'application/wasm', '.mjs': 'text/javascript' };

// {page, origin, requests (every URL asked for, the worker's too), close()}, or
// {missing: what} where Chromium, playwright-core or the page is not there.
export async function openPage(site) {
  for (const [what, path] of [['chromium', chromium],
                              ['playwright-core (npm ci --prefix web)', playwrightPath],
                              ['the page (the web preset)', join(site, 'index.html')]]) {
    if (!existsSync(path)) return { missing: `${what}: ${path}` };
  }
  const { chromium: browserType } = await import(pathToFileURL(playwrightPath));
  const server = createServer((request, response) => {
    const path = join(site, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!path.startsWith(site) || !existsSync(path) || !statSync(path).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' });
    createReadStream(path).pipe(response);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const origin = `http://127.0.0.1:${server.address().port}`;
  // As root and on a closed network: no sandbox, no background connections.
  const browser = await browserType.launch({
    executablePath: chromium,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('worker', (w) => w.on('request', (r) => requests.push(r.url())));
  return {
    page, origin, requests,
    close: async () => {
      await browser.close();
      server.close();
    },
  };
}

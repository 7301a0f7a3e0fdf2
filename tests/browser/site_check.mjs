// Loads pages of the running site in headless Chromium at phone and desktop
// widths, in the light and the dark colour scheme, and fails on horizontal
// overflow, an accessibility violation of serious or critical impact (axe),
// a console error or failed request, a page heavier than the budget, a page
// without its canonical address or sharing title, a listing that does not
// read top to bottom, or an hour link that leads nowhere. Empty days must
// carry noindex and no other page may. w3m's text of each listing must keep
// source, time and age apart. The light-scheme views are saved as
// screenshots.
//
// Environment:
//   SITE_URL        the site, e.g. http://127.0.0.1:8080
//   SITE_PAGES      JSON list of {name, path, expect, shot, canonical,
//                   noindex}: expect is a CSS selector the page must contain;
//                   shot whether to save it; canonical the path the page must
//                   name as its address; noindex whether it must carry it
//   SPACING_PAGES   JSON pair of article paths, one with HTML paragraphs and
//                   one with text split by line breaks: their paragraph
//                   distances must match
//   CHROMIUM        the browser executable (default /usr/bin/chromium)
//   SCREENSHOT_DIR  where the screenshots go
//   PAGE_BUDGET     bytes one page may transfer (default 100 KiB)
//   W3M             the text browser (default w3m)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const siteUrl = process.env.SITE_URL;
const pages = JSON.parse(process.env.SITE_PAGES);
const spacingPages = process.env.SPACING_PAGES ? JSON.parse(process.env.SPACING_PAGES) : [];
const screenshotDir = process.env.SCREENSHOT_DIR;
const budget = Number(process.env.PAGE_BUDGET || 100 * 1024);

const views = [
  { name: 'phone', viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true },
  { name: 'desktop', viewport: { width: 1280, height: 860 }, isMobile: false, hasTouch: false },
];
const schemes = ['light', 'dark'];

const failures = [];
const cardsOf = new Map();  // page name -> its cards' [source, time]
const fail = (where, what) => failures.push(`${where}: ${what}`);

// Opens one page and gathers what went wrong while it loaded.
async function open(browser, view, scheme, target) {
  const context = await browser.newContext({
    viewport: view.viewport, isMobile: view.isMobile, hasTouch: view.hasTouch,
    deviceScaleFactor: 1, colorScheme: scheme, locale: 'bs-BA',
  });
  const page = await context.newPage();
  const problems = [];
  let bytes = 0;
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console error: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`script error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()} for ${r.url()}`); });
  page.on('requestfinished', async (r) => {
    const sizes = await r.sizes().catch(() => null);
    if (sizes) bytes += sizes.responseHeadersSize + sizes.responseBodySize;
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Log.enable');
  cdp.on('Log.entryAdded', ({ entry }) => {
    if (entry.level === 'error') problems.push(`browser log: ${entry.text} ${entry.url ?? ''}`.trim());
  });
  const response = await page.goto(siteUrl + target, { waitUntil: 'load' });
  // Let late events (the icon, console messages) arrive.
  await page.waitForTimeout(150);
  return { context, page, response, problems, bytes: () => bytes };
}

async function checkPage(browser, spec, view, scheme) {
  const where = `${spec.name} (${spec.path}) ${view.name} ${scheme}`;
  const { context, page, response, problems, bytes } = await open(browser, view, scheme, spec.path);
  try {
    if (response.status() !== 200) fail(where, `status ${response.status()}`);
    if (spec.expect && (await page.locator(spec.expect).count()) === 0) fail(where, `no ${spec.expect} on the page`);
    const icon = await page.evaluate(() => document.querySelector('link[rel~="icon"]')?.getAttribute('href') ?? '');
    if (!icon.startsWith('data:')) fail(where, 'the page does not carry its icon inline');

    const overflow = await page.evaluate(() => ({
      scroll: document.documentElement.scrollWidth,
      client: document.documentElement.clientWidth,
      wide: [...document.querySelectorAll('body *')]
        .filter((e) => e.getBoundingClientRect().right > document.documentElement.clientWidth + 1)
        .slice(0, 3).map((e) => e.tagName.toLowerCase() + (e.className ? '.' + e.className : '')),
    }));
    if (overflow.scroll > overflow.client) {
      fail(where, `horizontal overflow: ${overflow.scroll}px wide in ${overflow.client}px (${overflow.wide.join(', ')})`);
    }

    const head = await page.evaluate(() => ({
      canonical: [...document.querySelectorAll('link[rel="canonical"]')].map((l) => new URL(l.href).pathname),
      robots: document.querySelector('meta[name="robots"]')?.content ?? '',
      ogTitle: document.querySelector('meta[property="og:title"]')?.content ?? '',
      ogType: document.querySelector('meta[property="og:type"]')?.content ?? '',
      h1: document.querySelector('h1')?.textContent.trim() ?? '',
    }));
    if (head.canonical.length !== 1) fail(where, `${head.canonical.length} canonical links`);
    else if (spec.canonical && head.canonical[0] !== spec.canonical) {
      fail(where, `canonical ${head.canonical[0]}, expected ${spec.canonical}`);
    }
    if (head.robots.includes('noindex') !== Boolean(spec.noindex)) {
      fail(where, `robots "${head.robots}" on a page that is ${spec.noindex ? '' : 'not '}to be left out of indexes`);
    }
    if (!head.ogTitle) fail(where, 'no og:title');
    if (head.ogType === 'article' && head.ogTitle !== head.h1) fail(where, `og:title "${head.ogTitle}" is not the headline "${head.h1}"`);

    // Listings read in time order: each card below the one before it, and
    // every hour link has its heading.
    const listing = await page.evaluate(() => {
      const tops = [...document.querySelectorAll('.card')].map((c) => c.getBoundingClientRect().top);
      const outOfOrder = tops.findIndex((t, i) => i > 0 && t <= tops[i - 1]);
      const dangling = [...document.querySelectorAll('a[href^="#sat-"]')]
        .filter((a) => !document.getElementById(a.getAttribute('href').slice(1))).map((a) => a.getAttribute('href'));
      const cards = [...document.querySelectorAll('.card .meta')]
        .map((m) => [m.querySelector('.badge')?.textContent ?? '', m.querySelector('time')?.textContent ?? '']);
      return { outOfOrder, dangling, cards };
    });
    if (spec.textDump) cardsOf.set(spec.name, listing.cards);
    if (listing.outOfOrder >= 0) fail(where, `card ${listing.outOfOrder + 1} is not below the card before it`);
    if (listing.dangling.length) fail(where, `hour links without a heading: ${listing.dangling.join(', ')}`);

    await page.addScriptTag({ content: axeSource });
    const axe = await page.evaluate(async () => {
      const result = await window.axe.run(document, { resultTypes: ['violations'] });
      return result.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help,
                                              nodes: v.nodes.slice(0, 3).map((n) => n.target.join(' ')) }));
    });
    for (const v of axe) {
      if (v.impact === 'serious' || v.impact === 'critical') {
        fail(where, `axe ${v.impact} ${v.id}: ${v.help} at ${v.nodes.join(', ')}`);
      }
    }

    if (bytes() > budget) fail(where, `${bytes()} bytes, over the budget of ${budget}`);
    for (const p of problems) fail(where, p);

    if (spec.shot && scheme === 'light' && screenshotDir) {
      await page.screenshot({ path: path.join(screenshotDir, `${spec.name}-${view.name}.png`) });
    }
    return { where, bytes: bytes(), minor: axe.map((v) => `${v.id} (${v.impact})`) };
  } finally {
    await context.close();
  }
}

// The distance from the last line of one paragraph to the first line of the
// next, measured on the text itself, for the first two paragraphs.
async function paragraphDistance(browser, target) {
  const { context, page } = await open(browser, views[1], 'light', target);
  try {
    return await page.evaluate(() => {
      const body = document.querySelector('.story-body');
      const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
      const texts = [];
      while (walker.nextNode()) if (walker.currentNode.textContent.trim()) texts.push(walker.currentNode);
      const rects = (node) => { const r = document.createRange(); r.selectNodeContents(node); return [...r.getClientRects()]; };
      if (texts.length < 2) return null;
      const first = rects(texts[0]);
      const second = rects(texts[1]);
      return second[0].top - first[first.length - 1].bottom;
    });
  } finally {
    await context.close();
  }
}

// A listing as w3m shows it (no CSS): each card's source and clock time
// (and age, when it has one) are one line with separators between them, and
// the site's name stands apart from its tagline. `cards` are the cards'
// [source, time] as the browser read them.
function textDump(spec, cards) {
  const where = `${spec.name} (${spec.path}) in w3m`;
  let text;
  try {
    text = execFileSync(process.env.W3M || 'w3m', ['-dump', '-cols', '120', siteUrl + spec.path], { encoding: 'utf8' });
  } catch (e) {
    fail(where, `w3m failed: ${e.message}`);
    return;
  }
  const lines = text.split('\n').map((l) => l.trim());
  const lineOf = (source, time) => lines.find((l) => l.startsWith(`${source} · ${time}`));
  const missing = cards.filter(([source, time]) => !lineOf(source, time));
  console.log(`w3m: ${cards.length - missing.length} of ${cards.length} cards read with separators, e.g. "${cards.length ? lineOf(...cards[0]) : ''}"`);
  if (cards.length === 0) fail(where, 'no cards');
  for (const [source, time] of missing.slice(0, 3)) fail(where, `no line "${source} · ${time}"`);
  if (!text.includes('Arhivnik – vijesti dana')) fail(where, 'the site name runs into its tagline');
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
try {
  if (screenshotDir) fs.mkdirSync(screenshotDir, { recursive: true });
  for (const spec of pages) {
    for (const view of views) {
      for (const scheme of schemes) {
        const r = await checkPage(browser, spec, view, scheme);
        console.log(`checked ${r.where}: ${r.bytes} bytes` + (r.minor.length ? `; axe, not failing: ${r.minor.join(', ')}` : ''));
      }
    }
  }
  for (const spec of pages.filter((p) => p.textDump)) textDump(spec, cardsOf.get(spec.name) ?? []);
  if (spacingPages.length === 2) {
    const [html, text] = await Promise.all(spacingPages.map((p) => paragraphDistance(browser, p)));
    console.log(`paragraph distance: ${html}px with HTML paragraphs, ${text}px with line breaks`);
    if (html === null || text === null) fail('paragraph spacing', 'an article has fewer than two paragraphs');
    else if (Math.abs(html - text) > 1) fail('paragraph spacing', `${html}px between HTML paragraphs, ${text}px between lines of text`);
  }
} finally {
  await browser.close();
}

if (failures.length) {
  console.error(`${failures.length} problem(s):`);
  for (const f of failures) console.error(`  ${f}`);
  process.exit(1);
}
console.log(`all pages passed (budget ${budget} bytes)`);

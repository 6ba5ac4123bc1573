// The server's public status page at "/status" in a plain browser. The
// panel with the live report comes with the status feature; until then the
// page shows its frame: the logo, the title and the host it describes.
import css from './PublicStatusPage.module.css';

export function PublicStatusPage() {
  return (
    <main className={css.page} aria-labelledby="status-heading">
      <img className={css.logo} src="/logo.svg" width={40} height={40} alt="" />
      <h1 id="status-heading" className={css.heading}>
        Velko status
      </h1>
      <p className={css.host}>{window.location.hostname}</p>
      <section className={css.panel} aria-label="Server status" data-testid="status-panel-slot" />
    </main>
  );
}

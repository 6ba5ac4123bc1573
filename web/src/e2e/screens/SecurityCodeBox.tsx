import { useEffect, useState } from 'react';
import { KeyRound } from 'lucide-react';
import { securityCode, type E2eKey } from '../crypto';
import { isolatedName } from '../../format/format';
import css from './e2e.module.css';

export function SecurityCodeBox({ myKey, theirKey, theirName }: { myKey: E2eKey; theirKey: E2eKey; theirName: string }) {
  const [code, setCode] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setCode(null);
    void securityCode(myKey, theirKey).then((c) => live && setCode(c));
    return () => {
      live = false;
    };
  }, [myKey, theirKey]);
  return (
    <div className={css.codeBox}>
      <div className={css.codeHeading}>
        <KeyRound size={16} aria-hidden /> Security code
      </div>
      <div className={css.digits} data-testid="security-code">
        {code ?? '…'}
      </div>
      <p className={css.explain}>
        Compare this with {isolatedName(theirName)} (in person or on a call). If it matches on both screens, nobody can read your
        messages in between.
      </p>
    </div>
  );
}
